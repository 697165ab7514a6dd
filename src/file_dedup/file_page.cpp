#include "file_dedup/file_page.h"

rg_WenJianQuChongFu::rg_WenJianQuChongFu()
    : FileRunForm(
          Places,
          {QStringLiteral("多大的文件都可以,适用于内存比较大的电脑,您需要确保您的内存足够使用!"),
           false}) {}

ravmo::RunSummary rg_WenJianQuChongFu::runEngine(const ravmo::pages::RunChoices& choices,
                                                 const ravmo::OutputOptions&) {
    ravmo::FileRunRequest request;
    request.sourcePath = choices.sourcePath;
    request.resultPath = choices.resultPath;
    request.separator = choices.separator;
    request.sourceEncoding = choices.sourceEncoding;
    request.caseSensitive = choices.caseSensitive;
    // Read when the result is about to be written, so changes during the run count.
    request.outputOptions = [this] { return outputOptions(); };
    return ravmo::runFileDedup(request, lineTable, runHost);
}
