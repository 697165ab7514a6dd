#pragma once
// rg_ChaoDaWenJianQuChongFu: the "超大文件去重复" page. Files larger than memory are spread over
// piece files, and each piece de-duplicated by itself into the result file.
#include <string>

#include "file_dedup/file_run_page.h"
#include "split_dedup/split_engine.h"

namespace rg_QuChongFu_ChaoDaWenJian {

class rg_ChaoDaWenJianQuChongFu : public ravmo::pages::FileRunForm {
public:
    rg_ChaoDaWenJianQuChongFu();

    // Where createChildren places the controls, in creation order.
    using Part = ravmo::pages::FormPart;
    static constexpr ravmo::pages::FormPlaces Places{{{
        {Part::fileEncodingCombo, {101, 648, 111, 88, 24}},
        {Part::progressLabel, {102, 16, 440, 640, 24}},
        {Part::sourcePathEdit, {103, 8, 112, 552, 29}},
        {Part::chooseSourceButton, {104, 743, 109, 80, 32}},
        {Part::descriptionLabel, {105, 0, 16, 827, 64}},
        {Part::caseSensitiveCheck, {106, 8, 360, 120, 24}},
        {Part::showCountsCheck, {107, 296, 360, 136, 24}},
        {Part::dedupButton, {108, 680, 432, 136, 32}},
        {Part::savePathEdit, {109, 8, 204, 552, 29}},
        {Part::saveEncodingCombo, {110, 648, 203, 88, 24}},
        {Part::chooseSaveButton, {111, 743, 201, 80, 32}},
        {Part::saveEncodingLabel, {112, 560, 200, 80, 40}},
        {Part::fileEncodingLabel, {113, 560, 104, 80, 40}},
        {Part::separatorLabel, {114, 608, 360, 48, 24}},
        {Part::separatorCombo, {115, 656, 362, 136, 24}},
        {Part::orderCombo, {116, 8, 296, 128, 19}},
    }}};

    // Where the piece files go; empty: "拆分目录" beside the program.
    std::string splitDirectory;
    // False: every source goes through piece files, also one that fits in memory.
    bool inMemoryWhenItFits = true;

    // The engine's request for these choices, all read at the start of the run.
    ravmo::SplitRunRequest runRequest(const ravmo::pages::RunChoices& choices) const;

protected:
    ravmo::RunSummary runEngine(const ravmo::pages::RunChoices& choices) override;
    // A failed split is told first; the button comes back once the box is closed.
    bool toldBeforeTheButtonReturns(ravmo::RunMessage message) const override {
        return message == ravmo::RunMessage::SplitFailed;
    }
};

}  // namespace rg_QuChongFu_ChaoDaWenJian
