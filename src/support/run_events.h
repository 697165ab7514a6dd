#pragma once
// What the engines report to their host while and after they run. Engines never build the
// texts the user reads; the host turns these into them (support/run_texts.h).
#include <cstdint>

namespace ravmo {

struct ProgressEvent {
    enum class Stage {
        Counting,   // the in-memory file run, every 50,000 lines
        Splitting,  // spreading the source over the pieces, every 100,000 lines
        Pieces,     // de-duplicating the pieces, once per piece
    };
    Stage stage = Stage::Counting;
    std::int64_t lineNumber = 0;  // Counting, Splitting: the line just handled
    double percent = 0;           // Counting, Splitting: share of the source read
    std::int64_t piece = 0;       // Pieces: the piece about to be processed, from 1
    std::int64_t pieceCount = 0;  // Pieces: how many there are
};

struct ResultEvent {
    std::int64_t linesRead = 0;  // empty lines included
    std::int64_t removed = 0;    // linesRead - remaining
    std::int64_t remaining = 0;  // distinct non-empty lines
    std::int64_t elapsedMs = 0;  // since the run's timer started
    // Lines the save encoding could not hold as they were (counted as what they became, so
    // lines that became alike are one record), and the number of the first of them (0: none).
    std::int64_t changedBySaving = 0;
    std::int64_t firstChangedLine = 0;
};

}  // namespace ravmo
