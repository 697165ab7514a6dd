#pragma once
// rg_WenJianQuChongFu: the "文件去重复" page. A text file is de-duplicated in memory into a
// result file.
#include "file_dedup/file_run_page.h"
#include "support/hash_table_array.h"

class rg_WenJianQuChongFu : public ravmo::pages::FileRunForm {
public:
    rg_WenJianQuChongFu();

    // Where createChildren places the controls, in creation order.
    using Part = ravmo::pages::FormPart;
    static constexpr ravmo::pages::FormPlaces Places{{{
        {Part::separatorCombo, {101, 656, 362, 136, 24}},
        {Part::fileEncodingCombo, {102, 648, 111, 88, 24}},
        {Part::progressLabel, {103, 16, 440, 640, 24}},
        {Part::sourcePathEdit, {104, 8, 112, 552, 29}},
        {Part::chooseSourceButton, {105, 743, 109, 80, 32}},
        {Part::descriptionLabel, {106, 0, 16, 827, 48}},
        {Part::caseSensitiveCheck, {107, 8, 360, 120, 24}},
        {Part::showCountsCheck, {108, 296, 360, 136, 24}},
        {Part::dedupButton, {109, 680, 432, 136, 32}},
        {Part::savePathEdit, {110, 8, 204, 552, 29}},
        {Part::saveEncodingCombo, {111, 648, 203, 88, 24}},
        {Part::chooseSaveButton, {112, 743, 201, 80, 32}},
        {Part::saveEncodingLabel, {113, 560, 200, 80, 40}},
        {Part::fileEncodingLabel, {114, 560, 104, 80, 40}},
        {Part::separatorLabel, {115, 608, 360, 48, 24}},
        {Part::orderCombo, {116, 8, 296, 128, 19}},
    }}};

    // The page's table keeps its buckets from run to run.
    rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu lineTable;

    // The engine's request for these choices; the output options are read again when the
    // result is written, so changes during the run count (the record end stays the run's).
    ravmo::FileRunRequest runRequest(const ravmo::pages::RunChoices& choices) const;

protected:
    ravmo::RunSummary runEngine(const ravmo::pages::RunChoices& choices) override;
};
