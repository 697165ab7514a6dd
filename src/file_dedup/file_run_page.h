#pragma once
// The form of the two file pages ("文件去重复" and "超大文件去重复"): the same controls with the
// same texts, fonts and colours; a page adds its description, the places of its controls and
// its engine.
#include <QString>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "app/page_run_host.h"
#include "controls/check_box.h"
#include "controls/edit_field.h"
#include "controls/icon_button.h"
#include "file_dedup/file_engine.h"
#include "file_dedup/run_messages.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/container.h"
#include "platform/gui/label.h"
#include "support/output_options.h"

namespace ravmo::pages {

// The controls of the form.
enum class FormPart {
    separatorCombo,
    fileEncodingCombo,
    progressLabel,
    sourcePathEdit,
    chooseSourceButton,
    descriptionLabel,
    caseSensitiveCheck,
    showCountsCheck,
    dedupButton,
    savePathEdit,
    saveEncodingCombo,
    chooseSaveButton,
    saveEncodingLabel,
    fileEncodingLabel,
    separatorLabel,
    orderCombo,
};
inline constexpr std::size_t kFormParts = 16;

struct PartPlace {
    FormPart part;
    gui::Placement at;
};

// A page's design: where each control goes, in creation order. `all` is the same table as
// the kit reads it.
struct FormPlaces {
    std::array<PartPlace, kFormParts> parts;
    std::array<gui::Placement, kFormParts> all{};

    constexpr FormPlaces(const std::array<PartPlace, kFormParts>& table) : parts(table) {
        for (std::size_t k = 0; k < kFormParts; ++k) {
            all[k] = parts[k].at;
        }
    }
};

// What a run reads from the controls before its checks.
struct RunChoices {
    std::string sourcePath;
    std::string resultPath;
    Text separator;  // decoded
    Encoding sourceEncoding = Encoding::Utf8;
    std::int32_t caseSensitive = 0;
    // As the controls show them at the start.
    OutputOptions output;
};

class FileRunForm : public gui::Container {
public:
    int designWidth() const override { return 827; }
    int designHeight() const override { return 478; }
    std::span<const gui::Placement> design() const override { return places_.all; }

    gui::ComboBox separatorCombo{gui::ComboStyle::DropDown};
    gui::ComboBox fileEncodingCombo{gui::ComboStyle::DropDownList};
    gui::Label progressLabel;
    rg_GaoJiBianJiKuang sourcePathEdit;
    rg_GaoJiTuBiaoAnNiu chooseSourceButton;
    gui::Label descriptionLabel;
    rg_GaoJiXuanZeKuang caseSensitiveCheck;
    rg_GaoJiXuanZeKuang showCountsCheck;
    rg_GaoJiTuBiaoAnNiu dedupButton;
    rg_GaoJiBianJiKuang savePathEdit;
    gui::ComboBox saveEncodingCombo{gui::ComboStyle::DropDownList};
    rg_GaoJiTuBiaoAnNiu chooseSaveButton;
    gui::Label saveEncodingLabel;
    gui::Label fileEncodingLabel;
    gui::Label separatorLabel;
    // The order of the records; item data = OutputOrder.
    gui::ComboBox orderCombo{gui::ComboStyle::DropDownList};

    PageRunHost runHost;
    // Chooses the devices of the files a run opens; null: the system's.
    ravmo::platform::FileOpener* files = nullptr;

    // Page created: the items of the encoding, separator and order lists, the first ones
    // selected.
    void fillCombos();
    // The one handler of the three buttons; any other source does nothing.
    void onPageButton(rg_GaoJiTuBiaoAnNiu& source);

    // The run's choices as the controls show them now.
    RunChoices readChoices() const;
    // Counts, save encoding and order as the controls show them now.
    OutputOptions outputOptions() const;

protected:
    struct Description {
        QString text;
        bool multiLine = false;
    };
    FileRunForm(const FormPlaces& places, Description description);

    void createChildren() override;

    // Runs the page's engine on checked choices.
    virtual RunSummary runEngine(const RunChoices& choices) = 0;
    // A message told while the button is still disabled (the split failure).
    virtual bool toldBeforeTheButtonReturns(RunMessage) const { return false; }

private:
    void createPart(FormPart part, const gui::Placement& at);
    void runDedup();
    // When the separator does not occur in the source's first block but a line end does, asks
    // whether to cut at that line end instead; yes puts it into `choices` as the separator and
    // the record end.
    void offerTheSourcesLineEnd(RunChoices& choices);

    const FormPlaces& places_;
    Description description_;
    bool running_ = false;
};

}  // namespace ravmo::pages
