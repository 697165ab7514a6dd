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
};
inline constexpr std::size_t kFormParts = 15;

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
    constexpr const gui::Placement& operator[](FormPart part) const {
        for (const PartPlace& place : parts) {
            if (place.part == part) {
                return place.at;
            }
        }
        return parts[0].at;
    }
};

// What a run reads from the controls before its checks.
struct RunChoices {
    std::string sourcePath;
    std::string resultPath;
    Text separator;  // decoded
    Encoding sourceEncoding = Encoding::Utf8;
    std::int32_t caseSensitive = 0;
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

    PageRunHost runHost;

    // Page created: the items of the encoding and separator lists, the first ones selected.
    void fillCombos();
    // The one handler of the three buttons; any other source does nothing.
    void onPageButton(rg_GaoJiTuBiaoAnNiu& source);

protected:
    struct Description {
        QString text;
        bool multiLine = false;
    };
    FileRunForm(const FormPlaces& places, Description description);

    void createChildren() override;

    // Runs the page's engine on checked choices; `output` holds the output options as the
    // controls show them at the start (a page may read them again later).
    virtual RunSummary runEngine(const RunChoices& choices, const OutputOptions& output) = 0;
    // A message told while the button is still disabled (the split failure).
    virtual bool toldBeforeTheButtonReturns(RunMessage) const { return false; }

    // Counts and save encoding as the controls show them now.
    OutputOptions outputOptions() const;

private:
    void createPart(FormPart part, const gui::Placement& at);
    void runDedup();

    const FormPlaces& places_;
    Description description_;
    bool running_ = false;
};

}  // namespace ravmo::pages
