// A large paste on the real text page, offscreen: pastes N lines through the clipboard,
// presses "去重复" and times the phases of the run, how long the window went unserved, how
// soon a close during the run ends it, and copying the whole result. The engine alone on the
// same text and the edit box taking the result alone are timed too, as the yardstick for the
// whole run.
//
//   text_paste_bench [--lines N] [--order 0..3] [--counts] [--no-close] [--pauses]
//
// Prints one "key value" line per figure (seconds, MB) for bench/RESULTS.md; with --pauses
// also every stretch over 100 ms without service during the run: where it began and ended
// (seconds from the click) and the last text the page showed before it.
#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/startup.h"
#include "platform/gui/application.h"
#include "platform/gui/edit_box.h"
#include "support/hash_table_array.h"
#include "text_dedup/text_engine.h"
#include "text_dedup/text_page.h"

namespace gui = ravmo::gui;

namespace {

struct Options {
    long long lines = 3000000;
    int order = 0;
    bool counts = false;
    bool close = true;
    bool pauses = false;
};

double peakMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// "user00001234@mail.cn" and CR LF: 22 bytes a line, half the lines repeats.
QString makeText(long long lines) {
    QString text;
    text.reserve(static_cast<qsizetype>(lines) * 22);
    const long long distinct = std::max(1LL, lines / 2);
    char buf[48];
    for (long long k = 0; k < lines; ++k) {
        const long long id = (k * 7919) % distinct;
        std::snprintf(buf, sizeof buf, "user%08lld@mail.cn\r\n", id);
        text.append(QLatin1String(buf));
    }
    return text;
}

void print(const char* key, double value) {
    std::printf("%-28s %.2f\n", key, value);
    std::fflush(stdout);
}

// Measures the longest stretch in which a 5 ms timer did not get to run.
class ServiceWatch {
public:
    ServiceWatch() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        longest_ = 0;
        longestEnd_ = 0;
        over100_ = 0;
        over100Total_ = 0;
        pauses_.clear();
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double stop() {
        tick();
        timer_.stop();
        return static_cast<double>(longest_) / 1000.0;
    }
    // Where the longest stretch ended, from start().
    double longestEndedAt() const { return static_cast<double>(longestEnd_) / 1000.0; }
    // Stretches longer than 100 ms: how many, and their time together.
    int over100() const { return over100_; }
    double over100Seconds() const { return static_cast<double>(over100Total_) / 1000.0; }
    // The page's last text, noted with every stretch over 100 ms.
    void setPhase(const QString& phase) { phase_ = phase; }
    struct Pause {
        qint64 from;
        qint64 to;
        QString phase;
    };
    const std::vector<Pause>& pauses() const { return pauses_; }

private:
    void tick() {
        const qint64 now = clock_.elapsed();
        if (now - last_ > 100) {
            ++over100_;
            over100Total_ += now - last_;
            pauses_.push_back({last_, now, phase_});
        }
        if (now - last_ > longest_) {
            longest_ = now - last_;
            longestEnd_ = now;
        }
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    qint64 longestEnd_ = 0;
    int over100_ = 0;
    qint64 over100Total_ = 0;
    QString phase_;
    std::vector<Pause> pauses_;
};

void paste(rg_WenBenQuChongFu& page, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    page.textEdit.setFocus();
    QTest::keyClick(&page.textEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&page.textEdit, Qt::Key_V, Qt::ControlModifier);
    QGuiApplication::clipboard()->clear();
}

void choose(rg_WenBenQuChongFu& page, const Options& options) {
    page.orderCombo.select(options.order);
    if ((page.showCountsCheck.isChecked != 0) != options.counts) {
        QTest::mouseClick(&page.showCountsCheck.captionLabel, Qt::LeftButton);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
            options.lines = std::atoll(argv[++i]);
        } else if (std::strcmp(argv[i], "--order") == 0 && i + 1 < argc) {
            options.order = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--counts") == 0) {
            options.counts = true;
        } else if (std::strcmp(argv[i], "--no-close") == 0) {
            options.close = false;
        } else if (std::strcmp(argv[i], "--pauses") == 0) {
            options.pauses = true;
        } else {
            std::fprintf(
                stderr, "usage: %s [--lines N] [--order 0..3] [--counts] [--no-close] [--pauses]\n",
                argv[0]);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    gui::initializeApplication();

    QElapsedTimer clock;
    clock.start();
    QString text = makeText(options.lines);
    std::printf("lines %lld, %.1f MB as UTF-8, order %d%s\n", options.lines,
                static_cast<double>(text.size()) / 1e6, options.order,
                options.counts ? ", counts" : "");
    print("generate_s", clock.elapsed() / 1000.0);

    // The yardsticks: the engine on the text as the box hands it over, and a box taking the
    // result, each without the window.
    QString result;
    {
        rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu table;
        ravmo::NullHost host;
        ravmo::TextRunOptions engineOptions;
        engineOptions.order = options.order;
        engineOptions.showCounts = options.counts;
        clock.restart();
        ravmo::TextRunResult run =
            ravmo::runTextDedup(ravmo::TextView(reinterpret_cast<const char16_t*>(text.utf16()),
                                                static_cast<std::size_t>(text.size())),
                                engineOptions, table, host);
        print("engine_s", clock.elapsed() / 1000.0);
        result = QString::fromUtf16(run.resultText.data(),
                                    static_cast<qsizetype>(run.resultText.size()));
    }
    {
        gui::EditBox box;
        clock.restart();
        box.setText(result);
        print("box_fill_s", clock.elapsed() / 1000.0);
    }
    const qsizetype resultSize = result.size();
    result = QString();

    auto startup = std::make_unique<rg_QiDongLei>();
    rg_WoDeZhuChuangKou& window = startup->mainWindow;
    window.createWindow();
    window.showCentred();
    QCoreApplication::processEvents();
    auto& page = *dynamic_cast<rg_WenBenQuChongFu*>(window.pageTabs.pageAt(0));
    choose(page, options);

    clock.restart();
    paste(page, text);
    QCoreApplication::processEvents();
    print("paste_s", clock.elapsed() / 1000.0);

    qint64 firstProgress = -1;
    qint64 summaryShown = -1;
    int sortTexts = 0;
    ServiceWatch watch;
    watch.setPhase(QStringLiteral("(click)"));
    page.runHost.onTextShown.bind([&](const QString& shown) {
        watch.setPhase(shown);
        if (shown.startsWith(QStringLiteral("排序中"))) {
            ++sortTexts;
        }
        if (firstProgress < 0 && shown.contains(QLatin1Char('%'))) {
            firstProgress = clock.elapsed();
        }
        if (shown.startsWith(QStringLiteral("去除重复行数:"))) {
            summaryShown = clock.elapsed();
        }
    });
    watch.start();
    clock.restart();
    QTest::mouseClick(&page.dedupButton.captionLabel, Qt::LeftButton);
    const qint64 returned = clock.elapsed();
    QCoreApplication::processEvents();
    // The pasted document is freed a slice at a time after the result is in.
    while (page.textEdit.linesToFree() > 0) {
        QCoreApplication::processEvents();
    }
    const qint64 freed = clock.elapsed();
    const double longestGap = watch.stop();
    page.runHost.onTextShown.unbind();
    const bool complete = page.textEdit.document()->characterCount() - 1 ==
                          resultSize - page.textEdit.lineCount() + 1;
    print("click_to_progress_s", firstProgress / 1000.0);
    print("click_to_summary_s", summaryShown / 1000.0);
    print("click_to_result_s", returned / 1000.0);
    print("summary_to_result_s", (returned - summaryShown) / 1000.0);
    print("click_to_paste_freed_s", freed / 1000.0);
    print("longest_unserved_s", longestGap);
    print("longest_unserved_end_s", watch.longestEndedAt());
    std::printf("%-28s %d\n", "unserved_over_100ms", watch.over100());
    print("unserved_over_100ms_s", watch.over100Seconds());
    std::printf("%-28s %d\n", "sort_texts_shown", sortTexts);
    std::printf("%-28s %s\n", "result_complete", complete ? "yes" : "no");
    print("peak_mb", peakMb());
    if (options.pauses) {
        for (const ServiceWatch::Pause& p : watch.pauses()) {
            std::printf("pause %.3f s from %.3f to %.3f after \"%s\"\n",
                        static_cast<double>(p.to - p.from) / 1000.0,
                        static_cast<double>(p.from) / 1000.0, static_cast<double>(p.to) / 1000.0,
                        qUtf8Printable(p.phase));
        }
    }

    // Copying the whole result, and for comparison the cursor's selected text alone, which
    // the copy used to be made of.
    page.textEdit.setFocus();
    QTest::keyClick(&page.textEdit, Qt::Key_A, Qt::ControlModifier);
    clock.restart();
    QTest::keyClick(&page.textEdit, Qt::Key_C, Qt::ControlModifier);
    print("copy_result_s", clock.elapsed() / 1000.0);
    const qsizetype copied = QGuiApplication::clipboard()->text().size();
    QGuiApplication::clipboard()->clear();
    clock.restart();
    const qsizetype selected = page.textEdit.textCursor().selectedText().size();
    print("selected_text_s", clock.elapsed() / 1000.0);
    std::printf("%-28s %s\n", "copy_complete",
                copied == resultSize && selected == resultSize - page.textEdit.lineCount() + 1
                    ? "yes"
                    : "no");

    if (options.close) {
        // Paste again and close the window a third into the run.
        paste(page, text);
        text = QString();
        qint64 closedAt = -1;
        QTimer::singleShot(static_cast<int>(std::max<qint64>(returned / 3, 10)), &window, [&] {
            closedAt = clock.elapsed();
            window.close();
        });
        clock.restart();
        QTest::mouseClick(&page.dedupButton.captionLabel, Qt::LeftButton);
        const qint64 stopped = clock.elapsed();
        print("close_at_s", closedAt / 1000.0);
        print("close_to_return_s", (stopped - closedAt) / 1000.0);
        clock.restart();
        startup.reset();
        print("window_teardown_s", clock.elapsed() / 1000.0);
    }
    print("peak_mb_end", peakMb());
    return 0;
}
