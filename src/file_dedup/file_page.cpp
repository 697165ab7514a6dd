/*
 * Connects the shared run form to the in-memory de-duplication engine: the form's choices become
 * an engine request, which runs against the form's own host.
 */
#include "file_dedup/file_page.h"

rg_WenJianQuChongFu::rg_WenJianQuChongFu()
    : FileRunForm(
          Places,
          {QStringLiteral("多大的文件都可以,适用于内存比较大的电脑,您需要确保您的内存足够使用!"),
           false}) {}

ravmo::FileRunRequest rg_WenJianQuChongFu::runRequest(
    const ravmo::pages::RunChoices& choices) const {
    ravmo::FileRunRequest request;
    request.sourcePath = choices.sourcePath;
    request.resultPath = choices.resultPath;
    request.separator = choices.separator;
    request.sourceEncoding = choices.sourceEncoding;
    request.caseSensitive = choices.caseSensitive;
    request.files = files;
    // The engine's call reads the controls afresh, but the record end comes from the choices,
    // where the line-end question may have replaced it.
    request.outputOptions = [this, recordEnd = choices.output.recordEnd] {
        ravmo::OutputOptions options = outputOptions();
        options.recordEnd = recordEnd;
        return options;
    };
    return request;
}

ravmo::RunSummary rg_WenJianQuChongFu::runEngine(const ravmo::pages::RunChoices& choices) {
    return ravmo::runFileDedup(runRequest(choices), lineTable, runHost);
}
