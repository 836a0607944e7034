// The remote-control window's one status line: the blocked warning, else a
// timed or sticky note, else the description of what is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/remote/screenui.h"
#include "app/remote/startedtimers.h"
#include "base/timers.h"

namespace app {

// Status texts for a host that went away (the session keeps trying) and for
// one given up on, by power reason.
std::string powerDownText(std::string_view why);
std::string powerParkedText(std::string_view why);
// "monitor 2 of 3", or "all screens at once" for mon outside 0..mons-1.
std::string monitorPhrase(std::int64_t mon, std::int64_t mons);

class remoteStatus {
  public:
    // The note starts as "Connecting…". timers end the timed notes; describe
    // gives the line when no note is up. timers must outlive the status,
    // and describe may not call back into it.
    remoteStatus(base::Timers& timers, std::chrono::nanoseconds noteFor,
                 std::function<std::string()> describe);
    remoteStatus(const remoteStatus&) = delete;
    remoteStatus& operator=(const remoteStatus&) = delete;

    // Text and warning flag of the line now.
    std::pair<std::string, bool> line() const;
    void show(screenUI& ui) const;
    // A note shown for noteFor, and one that stays until replaced. ui must
    // stay usable until stopTimers.
    void say(screenUI& ui, const std::string& text, bool warn);
    void setNote(screenUI& ui, const std::string& text, bool warn);
    // Whether the host says typed input does not arrive; shown when it
    // changes. Nothing typed arrives then, so that outranks any note.
    void blocked(screenUI& ui, bool on);
    // A stream began: the description takes the line again (not shown yet).
    void streamOpened();
    // The note for a broken stream, unless the session gave up or is
    // closing, whose note must stay; whether it was set (not shown yet).
    bool streamLost(const std::string& text, bool warn);
    // The session gave up for good: the note stays and is shown.
    void park(screenUI& ui, const std::string& text);
    // The session is closing: no broken stream changes the note any more.
    void close();
    // Stops every timer the status started; none fires into it afterwards.
    void stopTimers();

  private:
    base::Timers& timers_;
    const std::chrono::nanoseconds noteFor_;
    const std::function<std::string()> describe_;

    mutable std::mutex mu_;
    std::string note_;
    bool noteWarn_ = false;
    std::uint64_t noteGen_ = 0;
    bool blocked_ = false;
    bool final_ = false;  // parked or closing
    startedTimers started_;
};

}  // namespace app
