/*
 * Builds, at the first call of Get, a temporary folder with a viewer script, a fake-editor script,
 * two desktop entries and a mimeapps.list that maps plain text and OpenDocument text to them. It
 * then puts that folder at the front of XDG_DATA_DIRS. Both the TempDir and the handlers are
 * function-local statics: they are built once per process and last until it exits. The log and
 * control paths are written into the scripts inside single quotes.
 */
#include "desktop_handlers.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "temp_env.h"

namespace zt::test {

namespace {
// Creates missing parent folders, writes the text as bytes, then sets the mode so the scripts can
// be run.
void Write(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}
}  // namespace

const DesktopHandlers& DesktopHandlers::Get() {
    // Static so the folder, and the scripts the registrations point to, outlive every test of the
    // process.
    static TempDir dir("zt-desktop");
    static const DesktopHandlers handlers = [] {
        DesktopHandlers h;
        h.Root = dir.path();
        h.ViewerLog = h.Root + "/viewer.log";
        h.EditorControl = h.Root + "/control";
        std::filesystem::create_directories(h.EditorControl);
        const std::string viewer = h.Root + "/viewer.sh";
        // The viewer appends its first argument, one line a call, to ViewerLog and exits.
        Write(viewer, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + h.ViewerLog + "'\n", 0755);
        const std::string editor = h.Root + "/fake-editor.sh";
        // The editor sends its own output to /dev/null and keeps the file open on descriptor 3
        // while it waits. It checks for the release file every 0.05 s up to 2400 times, about 120
        // s. It copies the .write file only when that file is not empty (test -s).
        Write(editor,
              "#!/bin/sh\nexec >/dev/null 2>&1\nf=\"$1\"; b=$(basename \"$f\"); c='" + h.EditorControl +
                  "'\nif [ -e \"$c/$b.nohold\" ]; then : > \"$c/$b.opened\"; exit 0; fi\n"
                  "exec 3<\"$f\"\n: > \"$c/$b.opened\"\nn=0\n"
                  "while [ ! -e \"$c/$b.release\" ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n+1)); done\n"
                  "if [ -s \"$c/$b.write\" ]; then cat \"$c/$b.write\" > \"$f\"; fi\n"
                  "exec 3<&-\n: > \"$c/$b.done\"\n",
              0755);
        Write(h.Root + "/applications/zt-test-viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" + viewer +
                  " %f\nMimeType=text/plain;\nNoDisplay=true\n");
        Write(h.Root + "/applications/zt-fake-editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Fake editor\nExec=" + editor +
                  " %f\nMimeType=application/vnd.oasis.opendocument.text;\nNoDisplay=true\n");
        // The default-application list lives in the same applications folder. The line after it
        // puts Root ahead of /usr/share in XDG_DATA_DIRS, so these entries are found first.
        Write(h.Root + "/applications/mimeapps.list",
              "[Default Applications]\ntext/plain=zt-test-viewer.desktop\n"
              "application/vnd.oasis.opendocument.text=zt-fake-editor.desktop\n");
        ::setenv("XDG_DATA_DIRS", (h.Root + ":/usr/share").c_str(), 1);
        return h;
    }();
    return handlers;
}

}  // namespace zt::test
