// The main window and its three pages, shown: every control sits where its form's design
// puts it, the design names every control in the order they are created, and no control
// covers another.
#include <QtTest>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "page_test_support.h"

namespace gui = ravmo::gui;
using namespace ravmo::guitest;

namespace {

// The direct children of `parent` that carry a control identifier, in creation order.
std::vector<QWidget*> controlsIn(QWidget& parent) {
    std::vector<QWidget*> out;
    for (QObject* child : parent.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && gui::controlIdOf(*widget) != 0) out.push_back(widget);
    }
    return out;
}

QByteArray where(const char* form, int id) {
    return QByteArray(form) + " control " + QByteArray::number(id);
}

void checkForm(const char* name, gui::Container& form) {
    const auto design = form.design();
    QVERIFY2(!design.empty(), name);

    // The controls of each parent: the form's own, then those inside one of them.
    std::map<int, QWidget*> parents{{0, &form}};
    std::map<int, std::vector<int>> designedOrder;
    for (const gui::Placement& at : design) {
        designedOrder[at.parentId].push_back(at.id);
        if (at.parentId != 0 && parents.count(at.parentId) == 0) {
            for (QWidget* control : controlsIn(form))
                if (gui::controlIdOf(*control) == at.parentId) parents[at.parentId] = control;
            QVERIFY2(parents.count(at.parentId) != 0, where(name, at.id));
        }
    }

    for (const auto& [parentId, parent] : parents) {
        // Created in the design's order, none left out of it.
        std::vector<int> created;
        for (QWidget* control : controlsIn(*parent)) created.push_back(gui::controlIdOf(*control));
        if (parentId == 0) {
            QCOMPARE(created, designedOrder[0]);
        } else {
            // A group holds its own parts besides the designed ones.
            for (const int id : designedOrder[parentId])
                QVERIFY2(std::count(created.begin(), created.end(), id) == 1, where(name, id));
        }
    }

    for (const gui::Placement& at : design) {
        QWidget* control = nullptr;
        for (QWidget* c : controlsIn(*parents[at.parentId]))
            if (gui::controlIdOf(*c) == at.id) control = c;
        QVERIFY2(control != nullptr, where(name, at.id));
        QVERIFY2(control->isVisible(), where(name, at.id));
        QVERIFY2(control->geometry() == at.rect(),
                 where(name, at.id) + " at " + QByteArray::number(control->x()) + "," +
                     QByteArray::number(control->y()) + " " + QByteArray::number(control->width()) +
                     "x" + QByteArray::number(control->height()));
        // No control covers a sibling.
        for (const gui::Placement& other : design) {
            if (&other == &at || other.parentId != at.parentId) continue;
            QVERIFY2(!at.rect().intersects(other.rect()),
                     where(name, at.id) + " overlaps " + QByteArray::number(other.id));
        }
    }
}

}  // namespace

class DesignTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        ui_ = std::make_unique<WindowUnderTest>();
        QVERIFY(QTest::qWaitForWindowExposed(&ui_->window()));
    }
    void cleanupTestCase() { ui_.reset(); }

    void controlsSitWhereTheDesignPutsThem() {
        checkForm("main window", ui_->window());
        gui::Container* pages[] = {&ui_->textPage(), &ui_->filePage(), &ui_->splitPage()};
        const char* names[] = {"text page", "file page", "split page"};
        for (int i = 0; i < 3; ++i) {
            ui_->showTab(i);
            checkForm(names[i], *pages[i]);
        }
        ui_->showTab(0);
    }

private:
    std::unique_ptr<WindowUnderTest> ui_;
};

QTEST_MAIN(DesignTest)
#include "design_test.moc"
