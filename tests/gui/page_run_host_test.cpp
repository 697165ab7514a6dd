// The page's run host lets waiting window events through at most every 16 ms of its clock,
// reads that clock seldom while the engine pumps fast, and does not count the time spent in
// the events it let through.
#include "app/page_run_host.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QtTest>
#include <chrono>
#include <functional>

#include "platform/gui/application.h"
#include "unit/common/manual_clock.h"

namespace gui = ravmo::gui;
using ravmo::testutil::ManualClock;
using namespace std::chrono_literals;

namespace {

// Counts the posted events it receives; `onEvent` runs inside each.
class Receiver : public QObject {
public:
    int received = 0;
    std::function<void()> onEvent;

    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }

protected:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++received;
        if (onEvent) onEvent();
        return true;
    }
};

// Pumps until a waiting event got through, at most `limit` times; how many pumps it took
// (0 when none did).
int pumpsUntilDispatched(ravmo::pages::PageRunHost& host, Receiver& r, int limit = 1 << 18) {
    const int before = r.received;
    for (int i = 1; i <= limit; ++i) {
        host.pump();
        if (r.received != before) return i;
    }
    return 0;
}

}  // namespace

class PageRunHostTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gui::initializeApplication(); }

    void dispatchesAtMostEveryInterval() {
        ManualClock clock;
        ravmo::pages::PageRunHost host;
        host.setClock(clock);
        Receiver r;
        host.beginRun();

        // The run's first pump lets everything through.
        r.post();
        host.pump();
        QCOMPARE(r.received, 1);

        // Then nothing until 16 ms have passed, however often the engine pumps.
        r.post();
        for (int i = 0; i < 100000; ++i) host.pump();
        clock.advance(ravmo::pages::PageRunHost::kPumpInterval - 1ms);
        for (int i = 0; i < 100000; ++i) host.pump();
        QCOMPARE(r.received, 1);

        // The next clock read after the interval lets it through.
        clock.advance(1ms);
        QVERIFY(pumpsUntilDispatched(host, r) > 0);
        QCOMPARE(r.received, 2);

        // A new run dispatches at its first pump again.
        r.post();
        host.beginRun();
        host.pump();
        QCOMPARE(r.received, 3);
    }

    void readsTheClockSeldomWhileTheEnginePumpsFast() {
        ManualClock clock;
        ravmo::pages::PageRunHost host;
        host.setClock(clock);
        host.beginRun();
        const std::int64_t before = clock.reads();
        for (int i = 0; i < 1000000; ++i) host.pump();
        // The stride doubles up to 65536 pumps per read: some 16 reads to get there, then
        // one per 65536 pumps.
        QVERIFY2(clock.reads() - before < 40, QByteArray::number(clock.reads() - before));

        // When pumps come 5 ms apart the stride halves back down to one pump per read.
        for (int i = 0; i < 400000; ++i) {
            clock.advance(5ms);
            host.pump();
        }
        const std::int64_t slow = clock.reads();
        for (int i = 0; i < 100; ++i) {
            clock.advance(5ms);
            host.pump();
        }
        QVERIFY(clock.reads() - slow >= 100);
    }

    // After a pass of fast pumps (the stride at its largest), a pass of pumps milliseconds
    // apart (pieces of text going into the box) starts with resetPace: its first pump after an
    // interval lets waiting events through, not the first after tens of thousands of calls.
    void resetPaceReadsTheClockAtTheNextPump() {
        ManualClock clock;
        ravmo::pages::PageRunHost host;
        host.setClock(clock);
        host.beginRun();
        for (int i = 0; i < 1000000; ++i) host.pump();
        Receiver r;
        r.post();
        clock.advance(ravmo::pages::PageRunHost::kPumpInterval);
        host.resetPace();
        host.pump();
        QCOMPARE(r.received, 1);
        r.post();
        clock.advance(ravmo::pages::PageRunHost::kPumpInterval);
        host.pump();
        QCOMPARE(r.received, 2);
    }

    void timeInDispatchedEventsIsNotTheEnginesPace() {
        ManualClock clock;
        ravmo::pages::PageRunHost host;
        host.setClock(clock);
        Receiver r;
        // An event that takes a second (another page's whole run, say).
        r.onEvent = [&] { clock.advance(1s); };
        host.beginRun();
        r.post();
        host.pump();
        QCOMPARE(r.received, 1);

        // Measured from the end of that event, 10 ms are not yet an interval.
        r.onEvent = nullptr;
        r.post();
        clock.advance(10ms);
        QCOMPARE(pumpsUntilDispatched(host, r, 1 << 17), 0);
        clock.advance(6ms);
        QVERIFY(pumpsUntilDispatched(host, r) > 0);
    }
};

QTEST_MAIN(PageRunHostTest)
#include "page_run_host_test.moc"
