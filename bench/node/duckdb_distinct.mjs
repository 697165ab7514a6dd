// DuckDB as a de-duplication peer: SELECT DISTINCT over the source read as one VARCHAR column
// per line (CR LF separated, no delimiter, no quoting), written back one line per record.
//
//   node duckdb_distinct.mjs SOURCE RESULT [--memory-limit 256MB] [--temp-dir DIR] [--threads N]
//
// Without --memory-limit DuckDB keeps its default (80% of physical memory). Exit status: 0 done,
// 3 out of memory, 1 any other failure, 2 bad arguments.
import { DuckDBInstance } from '@duckdb/node-api';

function usage() {
    console.error('usage: node duckdb_distinct.mjs SOURCE RESULT [--memory-limit SIZE] ' +
                  '[--temp-dir DIR] [--threads N]');
    process.exit(2);
}

const args = process.argv.slice(2);
const positional = [];
const options = {};
for (let i = 0; i < args.length; ++i) {
    const name = {
        '--memory-limit': 'memory_limit',
        '--temp-dir': 'temp_directory',
        '--threads': 'threads',
    }[args[i]];
    if (name) {
        if (i + 1 >= args.length) usage();
        options[name] = args[++i];
    } else if (args[i].startsWith('--')) {
        usage();
    } else {
        positional.push(args[i]);
    }
}
if (positional.length !== 2) usage();
const [source, result] = positional;

const literal = (s) => `'${s.replaceAll("'", "''")}'`;
// U+0001 never occurs in the datasets: each line is one field, taken verbatim.
const none = '\u0001';
const lines = `read_csv(${literal(source)}, columns = {'line': 'VARCHAR'}, header = false,
    auto_detect = false, delim = '${none}', quote = '', escape = '', new_line = '\\r\\n')`;
const sql = `COPY (SELECT DISTINCT line FROM ${lines}) TO ${literal(result)}
    (FORMAT csv, HEADER false, DELIMITER '${none}', QUOTE '', NEW_LINE '\\r\\n')`;

try {
    const instance = await DuckDBInstance.create(':memory:', options);
    const connection = await instance.connect();
    await connection.run(sql);
    connection.closeSync();
    instance.closeSync();
} catch (e) {
    const message = String(e && e.message ? e.message : e);
    console.error(`duckdb: ${message.split('\n')[0]}`);
    process.exit(/out of memory/i.test(message) ? 3 : 1);
}
