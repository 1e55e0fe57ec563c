// Default programs for the tests of one process, registered in desktop folders of its own. GIO reads
// the XDG folders once per process, so every test of the process must see the same registrations:
// they are all made here, at the first call, before GIO is used.
//
//  - text/plain opens with a viewer that appends the path to ViewerLog (and ends);
//  - OpenDocument text (*.odt) opens with a fake editor steered by files in EditorControl:
//    it leaves NAME.opened, holds the file open until NAME.release exists, then writes the content of
//    NAME.write into the file when there is one, lets go and leaves NAME.done; with NAME.nohold it
//    only leaves NAME.opened and ends (a program that reads the file and keeps nothing open). It ends
//    by itself after two minutes.
// Other types have no program.
#pragma once

#include <string>

namespace zt::test {

struct DesktopHandlers {
    std::string Root;           // the desktop folder ($XDG_DATA_DIRS starts with it)
    std::string ViewerLog;      // what the text viewer was asked to open, one path a line
    std::string EditorControl;  // the fake editor's control files
    static const DesktopHandlers& Get();
};

}  // namespace zt::test
