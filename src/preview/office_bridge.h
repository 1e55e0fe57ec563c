// The Office editor's link to LibreOffice: a small Python script on the system's python3 with
// LibreOffice's "uno" module (shipped inside this program and written to the configuration folder)
// starts soffice with a user profile of its own and drives it over UNO. We talk to the script over a
// socket pair with one line per command; it answers "OK" or "ERR reason" and reports "EVENT saved",
// "EVENT closed" (the user closed the document) and "EVENT gone" (soffice ended) on its own.
//
// Every command has a time limit; a bridge that does not answer is killed with its process group
// (soffice included), and the process is always reaped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt {

struct TOfficeBridgeOptions {
    std::string Python;      // "" finds a python with the uno module (OfficePython)
    std::string Script;      // "" the shipped bridge script (OfficeBridgeScriptPath)
    std::string Soffice;     // "" finds soffice
    std::string ProfileDir;  // "" a free profile slot under the configuration folder ("lo_edit/N")
    bool Headless = false;   // no window (tests, automation)
    int StartTimeoutMs = 120000;
    int CommandTimeoutMs = 60000;
};

// The python that can import LibreOffice's uno module ("" when none); looked up once.
std::string OfficePython();
// True when the Office editor can run here: soffice, a python with uno, and, unless headless, a
// LibreOffice that can open windows on this desktop. reason names what is missing.
bool OfficeBridgeAvailable(bool headless, std::string* reason = nullptr);
// The bridge script (written to the configuration folder when missing or out of date).
std::string OfficeBridgeScriptPath();
const std::string& OfficeBridgeScript();

class TOfficeBridge {
public:
    explicit TOfficeBridge(TOfficeBridgeOptions options = {});
    // Quits the bridge (soffice ends with it).
    ~TOfficeBridge();
    TOfficeBridge(const TOfficeBridge&) = delete;
    TOfficeBridge& operator=(const TOfficeBridge&) = delete;

    // Starts the script and waits for soffice to answer. False with a reason.
    bool Start(std::string& error);
    bool Load(const std::string& path, std::string& error);
    // Stores the document over its file in its own format.
    bool Store(std::string& error);
    // Closes the document without saving (no "closed" event).
    bool Close(std::string& error);
    // A LibreOffice command on the document's window (".uno:Print", ".uno:SearchDialog", ...).
    bool Dispatch(const std::string& command, std::string& error);
    // Inserts text at the start of the document (scripted edits).
    bool Insert(const std::string& text, std::string& error);
    // Ends the bridge: QUIT, then the process group is killed when it does not end in time.
    void Quit();
    // From any thread: the wait for the bridge's answer under way (and every later one) gives up at
    // once, as if it had not answered in time (the bridge is then killed by the thread that waited).
    void Abort() { FAborted = true; }

    bool Running() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    // Readable when the bridge has written something; -1 when it does not run.
    int EventFd() const { return FFd; }
    // The events received so far ("saved", "closed", "gone"), reading what is waiting without
    // blocking. "gone" also comes when the bridge's connection ends.
    std::vector<std::string> TakeEvents();

private:
    bool Command(const std::string& line, std::string& error, int timeoutMs);
    // One line within the time limit; false on timeout, end of stream or an over-long line.
    bool ReadLine(std::string& line, int timeoutMs);
    void Pump(int timeoutMs);
    void HandleLine(const std::string& line, std::string* reply);
    void Kill();

    TOfficeBridgeOptions FOptions;
    pid_t FPid = -1;
    int FFd = -1;
    int FSlotLock = -1;
    std::string FBuffer;
    std::vector<std::string> FLines;
    std::vector<std::string> FEvents;
    bool FEnded = false;
    std::atomic<bool> FAborted{false};
};

// Ends a bridge off the caller's thread: the document is stored first when store is set (the work
// stays in its file), then the bridge quits. lock (may be null) is held meanwhile, so a job still
// driving the bridge finishes first. The process waits for these at its end (WaitForOfficeBridges,
// and on exit).
void QuitOfficeBridgeLater(std::shared_ptr<TOfficeBridge> bridge, std::shared_ptr<std::mutex> lock, bool store);
void WaitForOfficeBridges();

}  // namespace zt
