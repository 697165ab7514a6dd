#include "split_dedup/split_page.h"

namespace rg_QuChongFu_ChaoDaWenJian {

rg_ChaoDaWenJianQuChongFu::rg_ChaoDaWenJianQuChongFu()
    : FileRunForm(Places, {QStringLiteral("适用于内存较小的电脑,却要处理较大的文件!\r\n"
                                          "使用拆分文件的方式进行去重!支持数十G,数百G文件!"),
                           true}) {}

ravmo::SplitRunRequest rg_ChaoDaWenJianQuChongFu::runRequest(
    const ravmo::pages::RunChoices& choices) const {
    ravmo::SplitRunRequest request;
    request.sourcePath = choices.sourcePath;
    request.resultPath = choices.resultPath;
    request.separator = choices.separator;
    request.sourceEncoding = choices.sourceEncoding;
    request.caseSensitive = choices.caseSensitive;
    request.output = choices.output;
    // Split records end with the run's separator.
    request.output.recordEnd = choices.separator;
    request.splitDirectory = splitDirectory;
    request.inMemoryWhenItFits = inMemoryWhenItFits;
    request.files = files;
    return request;
}

ravmo::RunSummary rg_ChaoDaWenJianQuChongFu::runEngine(const ravmo::pages::RunChoices& choices) {
    // Everything the run needs was read before the checks; changes during the run don't count.
    return ravmo::runSplitDedup(runRequest(choices), runHost);
}

}  // namespace rg_QuChongFu_ChaoDaWenJian
