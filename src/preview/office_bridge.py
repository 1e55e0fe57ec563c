# The Office editor's bridge to LibreOffice: started by the client with the system's python3 (which
# carries LibreOffice's "uno" module), it starts soffice with a user profile of its own, connects to
# it over UNO and then follows a line protocol on stdin/stdout (UTF-8, one line each):
#
#   client -> bridge                       bridge -> client
#   LOAD <path>                            OK | ERR <reason>
#   STORE            (in its own format)   OK | ERR <reason>
#   CLOSE            (without saving)      OK
#   DISPATCH <.uno:Command>                OK | ERR <reason>
#   INSERT <text>    (at the document's start; scripted edits)
#   PING                                   OK
#   QUIT             (ends soffice too)    OK
#
# At start the bridge prints READY, or ERR <reason> and ends. Unprompted lines: "EVENT saved" when the
# user saved in LibreOffice, "EVENT closed" when the document was closed other than by CLOSE, and
# "EVENT gone" when soffice ended. End of input ends the bridge and soffice.
#
#   python3 office_bridge.py --soffice PATH --profile DIR [--headless] [--timeout SECONDS]
import argparse
import os
import subprocess
import sys
import threading
import time
import uuid

try:
    import uno
    import unohelper
    from com.sun.star.beans import PropertyValue
    from com.sun.star.document import XDocumentEventListener
    from com.sun.star.util import XCloseListener
except Exception as e:  # no UNO for this python
    sys.stdout.write("ERR uno: %s\n" % e)
    sys.stdout.flush()
    sys.exit(3)

OUT_LOCK = threading.Lock()


def say(line):
    with OUT_LOCK:
        sys.stdout.write(line.replace("\n", " ").replace("\r", " ") + "\n")
        sys.stdout.flush()


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


class DocWatch(unohelper.Base, XDocumentEventListener, XCloseListener):
    def __init__(self, bridge):
        self.bridge = bridge

    def documentEventOccured(self, event):
        if event.EventName in ("OnSaveDone", "OnSaveAsDone") and not self.bridge.storing:
            say("EVENT saved")
        elif event.EventName in ("OnUnload", "OnViewClosed"):
            self.bridge.doc_closed(event.Source)

    def queryClosing(self, source, gets_ownership):
        pass

    def notifyClosing(self, source):
        self.bridge.doc_closed(source)

    def disposing(self, source):
        pass


class Bridge:
    def __init__(self, args):
        self.args = args
        self.proc = None
        self.ctx = None
        self.desktop = None
        self.doc = None
        self.closing = False  # a CLOSE of ours runs
        self.storing = False
        self.quitting = False

    def start(self):
        pipe = "zt_office_%d_%s" % (os.getpid(), uuid.uuid4().hex[:8])
        profile = uno.systemPathToFileUrl(os.path.abspath(self.args.profile))
        cmd = [self.args.soffice, "-env:UserInstallation=" + profile,
               "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe,
               "--norestore", "--nologo", "--nodefault", "--nolockcheck"]
        if self.args.headless:
            cmd += ["--headless", "--invisible"]
        devnull = open(os.devnull, "wb")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=devnull, stderr=devnull)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.time() + self.args.timeout
        last = None
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("soffice ended at start (status %s)" % self.proc.returncode)
            try:
                self.ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception as e:
                last = e
                time.sleep(0.1)
        if self.ctx is None:
            raise RuntimeError("no connection to soffice: %s" % last)
        self.desktop = self.ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", self.ctx)
        threading.Thread(target=self.watch_process, daemon=True).start()

    def watch_process(self):
        while self.proc.poll() is None:
            time.sleep(0.2)
        if not self.quitting:
            if self.doc is not None:
                self.doc = None
                say("EVENT closed")
            say("EVENT gone")
            os._exit(0)

    def doc_closed(self, source):
        if self.closing or self.doc is None:
            return
        self.doc = None
        say("EVENT closed")

    def load(self, path):
        if self.doc is not None:
            return "ERR a document is open"
        url = uno.systemPathToFileUrl(os.path.abspath(path))
        props = (prop("Hidden", True),) if self.args.headless else ()
        doc = self.desktop.loadComponentFromURL(url, "_blank", 0, props)
        if doc is None:
            return "ERR the document could not be loaded"
        watch = DocWatch(self)
        doc.addDocumentEventListener(watch)
        doc.addCloseListener(watch)
        self.doc = doc
        return "OK"

    def store(self):
        if self.doc is None:
            return "ERR no document"
        self.storing = True
        try:
            args = self.doc.getArgs()
            flt = ""
            for a in args:
                if a.Name == "FilterName":
                    flt = a.Value
            props = [prop("Overwrite", True)]
            if flt:
                props.append(prop("FilterName", flt))
            self.doc.storeToURL(self.doc.getURL(), tuple(props))
            self.doc.setModified(False)
        finally:
            self.storing = False
        return "OK"

    def close(self):
        if self.doc is None:
            return "OK"
        self.closing = True
        try:
            try:
                self.doc.setModified(False)
            except Exception:
                pass
            self.doc.close(True)
        finally:
            self.doc = None
            self.closing = False
        return "OK"

    def dispatch(self, command):
        if self.doc is None:
            return "ERR no document"
        helper = self.ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", self.ctx)
        frame = self.doc.getCurrentController().getFrame()
        helper.executeDispatch(frame, command, "", 0, ())
        return "OK"

    def insert(self, text):
        if self.doc is None:
            return "ERR no document"
        if hasattr(self.doc, "getText"):
            body = self.doc.getText()
            body.insertString(body.getStart(), text, False)
        elif hasattr(self.doc, "getSheets"):
            cell = self.doc.getSheets().getByIndex(0).getCellByPosition(0, 0)
            cell.setString(text + cell.getString())
        else:
            return "ERR cannot insert into this document"
        return "OK"

    def quit(self):
        self.quitting = True
        try:
            self.close()
        except Exception:
            pass
        try:
            self.desktop.terminate()
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except Exception:
            self.proc.kill()
            self.proc.wait()

    def run(self):
        for raw in sys.stdin:
            line = raw.rstrip("\r\n")
            verb, _, rest = line.partition(" ")
            try:
                if verb == "LOAD":
                    say(self.load(rest))
                elif verb == "STORE":
                    say(self.store())
                elif verb == "CLOSE":
                    say(self.close())
                elif verb == "DISPATCH":
                    say(self.dispatch(rest))
                elif verb == "INSERT":
                    say(self.insert(rest))
                elif verb == "PING":
                    say("OK")
                elif verb == "QUIT":
                    self.quit()
                    say("OK")
                    return
                else:
                    say("ERR unknown command")
            except Exception as e:
                say("ERR %s" % e)
        self.quit()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--soffice", required=True)
    p.add_argument("--profile", required=True)
    p.add_argument("--headless", action="store_true")
    p.add_argument("--timeout", type=float, default=60)
    args = p.parse_args()
    bridge = Bridge(args)
    try:
        bridge.start()
    except Exception as e:
        say("ERR %s" % e)
        if bridge.proc is not None and bridge.proc.poll() is None:
            bridge.proc.kill()
            bridge.proc.wait()
        return 2
    say("READY")
    bridge.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
