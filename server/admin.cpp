/*
 * Runs one command-line administration verb against a data folder. RunAdmin opens a TStore without
 * serving and hands it to a TAdmin. TAdmin::Run looks the area and verb up in a static table of
 * member functions and calls the chosen one with the remaining words. Each verb checks its words
 * with the shared helpers (SplitArgs, PlainLogin, PlainText, InRange), resolves logins and group
 * names through User and Group, writes through the store and prints to out or err. The kSettings
 * table feeds settings list, the usage text and CheckSetting, and any exception thrown below a
 * verb ends as kAdminFailed.
 */
#include "admin.h"

#include "srv_util.h"
#include "store.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace zt::srv {

namespace {

// Every setting the server reads, with its default and what a value must look like.
struct TSettingInfo {
    // Key under which the value is stored and read back through the store's Setting and
    // SetSetting.
    const char* name;
    // Value reported when nothing is stored; settings list marks any other value against it, and
    // settings reset reverts to it.
    const char* def;
    // One-line description printed in the usage text after the name and default.
    const char* help;
};

// The only list of known names: FindSetting, SettingsList, AdminUsage and the unknown-name message
// of CheckSetting all walk it. A new setting therefore needs an entry here and a branch in
// CheckSetting, which otherwise accepts any value for it.
const TSettingInfo kSettings[] = {
    {"MaxFileSizeMB", "200", "largest upload in MB (1 to 1048576); uploads above it get 34"},
    {"NoBulkDownload", "0", "1 refuses the batch download list (\"System prohibits bulk download\"), 0 allows it"},
    {"MsgSpace", "60", "seconds between the client's message polls (1 to 86400)"},
    {"UploadLimitB", "0", "first upload-limit number reported by command 39 (0 to 2147483647)"},
    {"UploadLimitT", "0", "second upload-limit number reported by command 39 (0 to 2147483647)"},
    {"FileTypes", "42", "type codes offered to uploads, comma-separated integers 0 to 255 (42 = every type)"},
    {"ScLevels", "0,公开,Public;1,内部,Internal;2,秘密,Secret;3,机密,Confidential",
     "security levels \"number,Chinese name,English name\" separated by \";\""},
    {"ClientConfig", "[VersionRemark]0[/VersionRemark]",
     "client configuration text; its VersionRemark tag must be 0 or 1"},
};

// Linear, case-sensitive match on the name; returns a pointer into the static table, or null for
// an unknown name.
const TSettingInfo* FindSetting(const std::string& name) {
    for (auto& s : kSettings)
        if (name == s.name) return &s;
    return nullptr;
}

// Bounds are inclusive, and the Trim comparison refuses padded text: with lo 1 and hi 1048576,
// "400" passes while "400 " or "0" fail.
bool InRange(const std::string& v, int64_t lo, int64_t hi) {
    auto n = ParseI64(v);
    return n && *n >= lo && *n <= hi && Trim(v) == v;
}

// Control means a byte below 32, tab and line breaks included; bytes from 128 up pass, so UTF-8
// text such as the Chinese level names is allowed.
bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// A login: 1 to 64 characters, no spaces, control characters or tag brackets.
bool PlainLogin(const std::string& s) {
    // Length counts bytes, so a login of multibyte characters reaches the 64 limit sooner.
    if (s.empty() || s.size() > 64) return false;
    // The unsigned char makes bytes from 128 up compare as large, so non-ASCII letters pass while
    // space and every control byte fall under c <= 32.
    for (unsigned char c : s)
        if (c <= 32 || c == '[' || c == ']' || c == '*' || c == '/' || c == '\\') return false;
    return true;
}

// Text shown to clients: 1 to 255 characters, no control characters or tag brackets.
bool PlainText(const std::string& s, size_t max = 255) {
    // Trim only decides emptiness, so an all-blank text is refused but the spaces of a non-blank
    // one are kept as given; max counts bytes.
    return !Trim(s).empty() && s.size() <= max && !HasControl(s) && s.find_first_of("[]") == std::string::npos;
}

// Result of SplitArgs; positional words keep their order, and a repeated option keeps its last
// value because the map entry is overwritten.
struct TArgs {
    std::vector<std::string> pos;
    std::map<std::string, std::string> opts;  // "--name" -> value ("" for flags)
};

// Splits positional words from "--option value" pairs; flags are the options in flags.
bool SplitArgs(const std::vector<std::string>& in, const std::vector<std::string>& valued,
               const std::vector<std::string>& flags, TArgs& out, std::string& error) {
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string& a = in[i];
        // A word counts as an option only if it is longer than two bytes and starts with "--", so
        // "--" alone or "-x" is a positional word.
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
                out.opts[a] = "";
            } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
                if (i + 1 >= in.size()) {
                    error = a + " needs a value";
                    return false;
                }
                // The next word is taken as the value whatever it looks like: "--name --admin"
                // sets the name to "--admin" and sets no flag.
                out.opts[a] = in[++i];
            } else {
                error = "unknown option " + a;
                return false;
            }
        } else {
            out.pos.push_back(a);
        }
    }
    return true;
}

// Returns def only when the option is absent; a given flag yields "", so callers test flags with
// opts.count rather than with this.
std::string Opt(const TArgs& a, const std::string& k, const std::string& def = "") {
    auto it = a.opts.find(k);
    return it == a.opts.end() ? def : it->second;
}

// Never truncates, so a value wider than its column pushes the following columns right; width
// counts bytes.
std::string Pad(std::string s, size_t w) {
    if (s.size() < w) s.append(w - s.size(), ' ');
    return s;
}

class TAdmin {
public:
    TAdmin(TStore& store, std::ostream& out, std::ostream& err) : st_(store), out_(out), err_(err) {}

    int Run(const std::vector<std::string>& args) {
        // args[0] is the area and args[1] the verb; fewer than two words is a usage error before
        // any lookup.
        if (args.size() < 2) return Usage("name an area and a verb");
        std::string area = args[0], verb = args[1];
        std::vector<std::string> rest(args.begin() + 2, args.end());
        using F = int (TAdmin::*)(const std::vector<std::string>&);
        // Built once per process; each entry points to a member taking the words after the verb,
        // called on this object below.
        static const std::map<std::pair<std::string, std::string>, F> verbs = {
            {{"users", "list"}, &TAdmin::UsersList},
            {{"users", "add"}, &TAdmin::UsersAdd},
            {{"users", "disable"}, &TAdmin::UsersDisable},
            {{"users", "enable"}, &TAdmin::UsersEnable},
            {{"users", "reset-password"}, &TAdmin::UsersResetPassword},
            {{"groups", "list"}, &TAdmin::GroupsList},
            {{"groups", "add"}, &TAdmin::GroupsAdd},
            {{"groups", "add-member"}, &TAdmin::GroupsAddMember},
            {{"settings", "list"}, &TAdmin::SettingsList},
            {{"settings", "set"}, &TAdmin::SettingsSet},
            {{"settings", "reset"}, &TAdmin::SettingsReset},
            {{"approvals", "list"}, &TAdmin::ApprovalsList},
            {{"approvals", "approve"}, &TAdmin::ApprovalsApprove},
            {{"approvals", "reject"}, &TAdmin::ApprovalsReject},
            {{"messages", "send"}, &TAdmin::MessagesSend},
            {{"documents", "list"}, &TAdmin::DocumentsList},
            {{"documents", "delete"}, &TAdmin::DocumentsDelete},
        };
        auto it = verbs.find({area, verb});
        if (it == verbs.end()) return Usage("unknown verb \"" + area + " " + verb + "\"");
        return (this->*(it->second))(rest);
    }

private:
    // Usage and Bad both return kAdminUsage, Usage also printing the whole usage text; Fail
    // returns kAdminFailed for verbs that were well formed but could not be done.
    int Usage(const std::string& why) {
        err_ << "ztserver admin: " << why << "\n" << AdminUsage();
        return kAdminUsage;
    }
    int Bad(const std::string& why) {
        err_ << "ztserver admin: " << why << "\n";
        return kAdminUsage;
    }
    int Fail(const std::string& why) {
        err_ << "ztserver admin: " << why << "\n";
        return kAdminFailed;
    }

    // The login is tried first; only when it matches nothing is the word read as an id, and only
    // ids from 1 to below kFirstGroupId count, so a group id never resolves to a user. Example:
    // "7" matches no login, since UsersAdd refuses numeric logins, and becomes UserById(7).
    std::optional<TUser> User(const std::string& loginOrId) {
        if (auto u = st_.UserByLogin(loginOrId)) return u;
        auto id = ParseI64(loginOrId);
        if (id && *id > 0 && *id < kFirstGroupId) return st_.UserById(*id);
        return std::nullopt;
    }

    // A group whose id equals the number is returned at once; otherwise name matches are counted
    // over all groups, and two or more yield nullopt, since names may repeat under different
    // parents.
    std::optional<TGroup> Group(const std::string& nameOrId) {
        auto id = ParseI64(nameOrId);
        std::optional<TGroup> byName;
        int named = 0;
        for (auto& g : st_.Groups()) {
            if (id && g.id == *id) return g;
            if (g.name == nameOrId) {
                byName = g;
                ++named;
            }
        }
        if (named > 1) return std::nullopt;  // ambiguous: the caller asks for the id
        return byName;
    }

    int UsersList(const std::vector<std::string>& a) {
        if (!a.empty()) return Usage("users list takes no arguments");
        out_ << Pad("ID", 6) << Pad("LOGIN", 16) << Pad("NAME", 24) << Pad("STATE", 9) << "GROUPS\n";
        for (auto& u : st_.Users()) {
            std::string groups;
            // GroupsOf yields ids; OwnerName turns each into its display name, joined by commas.
            for (auto g : st_.GroupsOf(u.id)) {
                if (!groups.empty()) groups += ',';
                groups += st_.OwnerName(g);
            }
            // A disabled user shows "disabled" even when also an administrator.
            out_ << Pad(std::to_string(u.id), 6) << Pad(u.login, 16) << Pad(u.name, 24)
                 << Pad(u.disabled ? "disabled"
                        : u.admin  ? "admin"
                                   : "active",
                        9)
                 << groups << "\n";
        }
        return kAdminOk;
    }

    int UsersAdd(const std::vector<std::string>& in) {
        TArgs a;
        std::string e;
        // Only --name and --email take values and --admin is the only flag; any other word
        // starting with "--" is a usage error.
        if (!SplitArgs(in, {"--name", "--email"}, {"--admin"}, a, e)) return Usage(e);
        if (a.pos.size() != 2) return Usage("users add needs LOGIN and PASSWORD");
        const std::string &login = a.pos[0], &pw = a.pos[1];
        // The display name defaults to the login.
        std::string name = Opt(a, "--name", login), email = Opt(a, "--email");
        if (!PlainLogin(login)) return Bad("a login is 1 to 64 characters without spaces, [ ] * / or \\");
        // Refused because User tries the login before the id, so a numeric login would hide the
        // user whose id is that number.
        if (ParseI64(login)) return Bad("a login cannot be a number (numbers name users by id)");
        if (pw.empty() || pw.size() > 128 || HasControl(pw)) return Bad("a password is 1 to 128 printable characters");
        if (!PlainText(name)) return Bad("a name is 1 to 255 characters without [ ] or control characters");
        if (!email.empty() && (email.find('@') == std::string::npos || !PlainText(email)))
            return Bad("\"" + email + "\" is not an e-mail address");
        // An existing login is a failure (exit 1), not a usage error, and is checked before
        // anything is written.
        if (st_.UserByLogin(login)) return Fail("the login \"" + login + "\" exists already");
        int64_t id = st_.AddUser(login, name, pw, email, a.opts.count("--admin") > 0);
        // User ids must stay below kFirstGroupId, the range User accepts, so an id at or above it
        // is reported as a failure.
        if (id >= kFirstGroupId) return Fail("no user ids left");
        out_ << "user " << id << " \"" << login << "\" added\n";
        return kAdminOk;
    }

    int SetDisabled(const std::vector<std::string>& a, bool disabled) {
        if (a.size() != 1) return Usage(std::string("users ") + (disabled ? "disable" : "enable") + " needs LOGIN");
        auto u = User(a[0]);
        if (!u) return Fail("no user \"" + a[0] + "\"");
        st_.SetDisabled(u->id, disabled);
        out_ << "user \"" << u->login << "\" " << (disabled ? "disabled (its sessions ended)" : "enabled") << "\n";
        return kAdminOk;
    }
    int UsersDisable(const std::vector<std::string>& a) { return SetDisabled(a, true); }
    int UsersEnable(const std::vector<std::string>& a) { return SetDisabled(a, false); }

    int UsersResetPassword(const std::vector<std::string>& a) {
        if (a.size() != 2) return Usage("users reset-password needs LOGIN and PASSWORD");
        auto u = User(a[0]);
        if (!u) return Fail("no user \"" + a[0] + "\"");
        // The password is checked only after the user is found, so an unknown user exits 1 even
        // with a bad password.
        if (a[1].empty() || a[1].size() > 128 || HasControl(a[1]))
            return Bad("a password is 1 to 128 printable characters");
        st_.SetPassword(u->id, a[1]);
        out_ << "password of \"" << u->login << "\" reset\n";
        return kAdminOk;
    }

    int GroupsList(const std::vector<std::string>& a) {
        if (!a.empty()) return Usage("groups list takes no arguments");
        out_ << Pad("ID", 8) << Pad("PARENT", 8) << Pad("NAME", 24) << "MEMBERS\n";
        for (auto& g : st_.Groups()) {
            std::string members;
            for (auto id : st_.MembersOf(g.id)) {
                auto u = st_.UserById(id);
                if (!members.empty()) members += ',';
                // Member ids whose user no longer resolves are printed as the bare number.
                members += u ? u->login : std::to_string(id);
            }
            // A parent of 0 is shown as "-".
            out_ << Pad(std::to_string(g.id), 8) << Pad(g.parent ? std::to_string(g.parent) : "-", 8) << Pad(g.name, 24)
                 << members << "\n";
        }
        return kAdminOk;
    }

    int GroupsAdd(const std::vector<std::string>& in) {
        TArgs a;
        std::string e;
        if (!SplitArgs(in, {"--parent"}, {}, a, e)) return Usage(e);
        if (a.pos.size() != 1) return Usage("groups add needs NAME");
        const std::string& name = a.pos[0];
        // Group names also exclude * / and \, which PlainText alone allows.
        if (!PlainText(name) || name.find_first_of("*/\\") != std::string::npos)
            return Bad("a group name is 1 to 255 characters without [ ] * / \\ or control characters");
        // 0 stands for no parent, which GroupsList prints as "-".
        int64_t parent = 0;
        if (a.opts.count("--parent")) {
            auto p = Group(Opt(a, "--parent"));
            if (!p) return Fail("no single group \"" + Opt(a, "--parent") + "\" (give its id)");
            parent = p->id;
        }
        // Duplicates are refused only under the same parent, so equal names in different branches
        // are allowed and later make Group ambiguous.
        for (auto& g : st_.Groups())
            if (g.parent == parent && g.name == name) return Fail("the group \"" + name + "\" exists already there");
        int64_t id = st_.AddGroup(name, parent);
        out_ << "group " << id << " \"" << name << "\" added\n";
        return kAdminOk;
    }

    int GroupsAddMember(const std::vector<std::string>& a) {
        if (a.size() != 2) return Usage("groups add-member needs GROUP and LOGIN");
        // The group is resolved before the user, so when both are wrong the group error is the one
        // reported.
        auto g = Group(a[0]);
        if (!g) return Fail("no single group \"" + a[0] + "\" (give its id)");
        auto u = User(a[1]);
        if (!u) return Fail("no user \"" + a[1] + "\"");
        st_.AddMember(g->id, u->id);
        out_ << "\"" << u->login << "\" is a member of \"" << g->name << "\"\n";
        return kAdminOk;
    }

    int SettingsList(const std::vector<std::string>& a) {
        if (!a.empty()) return Usage("settings list takes no arguments");
        for (auto& s : kSettings) {
            // The stored value or the default; only values differing from the default get the
            // note, so a stored value equal to the default looks unset.
            std::string v = st_.Setting(s.name, s.def);
            out_ << s.name << "=" << v << (v == s.def ? "" : "  (default " + std::string(s.def) + ")") << "\n";
        }
        return kAdminOk;
    }

    int SettingsSet(const std::vector<std::string>& a) {
        if (a.size() != 2) return Usage("settings set needs NAME and VALUE");
        // CheckSetting also refuses unknown names, so a typo exits 2 and nothing is stored.
        std::string why = CheckSetting(a[0], a[1]);
        if (!why.empty()) return Bad(why);
        st_.SetSetting(a[0], a[1]);
        out_ << a[0] << "=" << a[1] << "\n";
        return kAdminOk;
    }

    int SettingsReset(const std::vector<std::string>& a) {
        if (a.size() != 1) return Usage("settings reset needs NAME");
        auto s = FindSetting(a[0]);
        if (!s) return Bad("unknown setting \"" + a[0] + "\"");
        // Deleting the row makes later reads fall back to the default; an absent row changes
        // nothing and still succeeds.
        st_.Db().Exec("DELETE FROM settings WHERE name=?", {a[0]});
        out_ << a[0] << "=" << s->def << "\n";
        return kAdminOk;
    }

    int ApprovalsList(const std::vector<std::string>& a) {
        if (!a.empty()) return Usage("approvals list takes no arguments");
        out_ << Pad("ID", 6) << Pad("KEY", 8) << Pad("DOCUMENT", 28) << Pad("BY", 12) << Pad("SIZE", 12) << "ASKED\n";
        for (auto& p : st_.PendingApprovals()) {
            // The document or user may be gone by now; missing ones print as "(deleted)" or the
            // raw user id.
            auto d = st_.Doc(p.key);
            auto u = st_.UserById(p.user);
            out_ << Pad(std::to_string(p.id), 6) << Pad(std::to_string(p.key), 8) << Pad(d ? d->name : "(deleted)", 28)
                 << Pad(u ? u->login : std::to_string(p.user), 12) << Pad(std::to_string(p.size), 12)
                 << DTText(p.created) << "\n";
        }
        return kAdminOk;
    }

    int Decide(const std::vector<std::string>& a, bool approve) {
        if (a.size() != 1) return Usage(std::string("approvals ") + (approve ? "approve" : "reject") + " needs ID");
        auto id = ParseI64(a[0]);
        // Only the number is checked here; whether it names a pending change, and the reason when
        // not, come from DecidePending.
        if (!id) return Bad("\"" + a[0] + "\" is not an approval id");
        std::string error;
        if (!st_.DecidePending(*id, approve, error)) return Fail(error);
        out_ << "change " << *id << (approve ? " approved: stored as the current version\n" : " rejected\n");
        return kAdminOk;
    }
    int ApprovalsApprove(const std::vector<std::string>& a) { return Decide(a, true); }
    int ApprovalsReject(const std::vector<std::string>& a) { return Decide(a, false); }

    int MessagesSend(const std::vector<std::string>& a) {
        if (a.size() != 2) return Usage("messages send needs LOGIN and TEXT");
        auto u = User(a[0]);
        if (!u) return Fail("no user \"" + a[0] + "\"");
        // Blank text or more than 4000 bytes is refused; unlike names, control characters and
        // brackets are not checked.
        if (Trim(a[1]).empty() || a[1].size() > 4000) return Bad("a message is 1 to 4000 characters");
        st_.AddMessage(u->id, a[1]);
        out_ << "message queued for \"" << u->login << "\"\n";
        return kAdminOk;
    }

    int DocumentsList(const std::vector<std::string>& a) {
        if (a.size() > 1) return Usage("documents list takes at most OWNER");
        std::vector<TDbValue> args;
        std::string sql = "SELECT key, owner, folder, name FROM docs WHERE deleted=0";
        if (a.size() == 1) {
            // A number is used as the owner id directly and unchecked, so an unknown id simply
            // lists nothing.
            auto o = ParseI64(a[0]);
            if (!o) {
                auto u = User(a[0]);
                // Groups are looked up only when no user matches, so a login wins over a group of
                // the same name.
                auto g = u ? std::nullopt : Group(a[0]);
                if (!u && !g) return Fail("no user or single group \"" + a[0] + "\"");
                o = u ? u->id : g->id;
            }
            sql += " AND owner=?";
            args.push_back(*o);
        }
        out_ << Pad("KEY", 8) << Pad("OWNER", 24) << Pad("SIZE", 12) << "PATH\n";
        // The owner is bound as a parameter, and ORDER BY is appended after the optional filter so
        // both forms share one ordering.
        for (auto& r : st_.Db().Query(sql + " ORDER BY key", args)) {
            std::string path;
            // The path is each folder name from FolderChain, in the order returned and each
            // followed by "/", then the document name.
            for (auto& f : st_.FolderChain(r.Int(2))) path += f.name + "/";
            // A document without a version shows size 0.
            auto v = st_.Version(r.Int(0));
            out_ << Pad(r.Text(0), 8) << Pad(st_.OwnerName(r.Int(1)), 24) << Pad(std::to_string(v ? v->size : 0), 12)
                 << path << r.Text(3) << "\n";
        }
        return kAdminOk;
    }

    int DocumentsDelete(const std::vector<std::string>& a) {
        if (a.empty()) return Usage("documents delete needs KEY ...");
        std::vector<int64_t> keys;
        // Every key is parsed and looked up before anything is deleted, so one bad or unknown key
        // among several leaves all documents as they were.
        for (auto& k : a) {
            auto n = ParseI64(k);
            if (!n) return Bad("\"" + k + "\" is not a document key");
            if (!st_.Doc(*n)) return Fail("no document " + k);
            keys.push_back(*n);
        }
        for (auto k : keys) {
            st_.DeleteDoc(k);
            // Logged with 0 in place of a user id.
            st_.Log(0, k, "delete (administrator)");
            out_ << "document " << k << " deleted\n";
        }
        return kAdminOk;
    }

    // References only: TAdmin owns neither the store nor the streams, which RunAdmin keeps alive
    // for the object's whole life.
    TStore& st_;
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace

// Called by settings set before storing; an unknown name gets the list of known names, and a known
// name with no branch below passes unchecked.
std::string CheckSetting(const std::string& name, const std::string& v) {
    if (!FindSetting(name)) {
        std::string known;
        for (auto& s : kSettings) known += std::string(known.empty() ? "" : ", ") + s.name;
        return "unknown setting \"" + name + "\" (known: " + known + ")";
    }
    // Builds the refusal text naming the setting, the given value and the expected form.
    auto bad = [&](const std::string& what) { return name + ": \"" + v + "\" is not " + what; };
    if (name == "MaxFileSizeMB") return InRange(v, 1, 1048576) ? "" : bad("a size in MB from 1 to 1048576");
    // Exact text only: " 1" or "01" is refused.
    if (name == "NoBulkDownload") return v == "0" || v == "1" ? "" : bad("0 or 1");
    if (name == "MsgSpace") return InRange(v, 1, 86400) ? "" : bad("a number of seconds from 1 to 86400");
    if (name == "UploadLimitB" || name == "UploadLimitT")
        return InRange(v, 0, 2147483647) ? "" : bad("a number from 0 to 2147483647");
    if (name == "FileTypes") {
        // Each piece is trimmed before InRange, so "1, 2,42" passes; at most 256 pieces are
        // allowed, each 0 to 255.
        auto items = SplitAny(v, ",");
        if (items.empty() || items.size() > 256) return bad("a comma-separated list of type codes");
        for (auto& i : items)
            if (!InRange(Trim(i), 0, 255)) return bad("a comma-separated list of type codes 0 to 255");
        return "";
    }
    if (name == "ScLevels") {
        auto items = SplitAny(v, ";");
        // The whole text is capped at 4000 bytes and may hold no control bytes.
        if (items.empty() || HasControl(v) || v.size() > 4000)
            return bad("a list of \"number,Chinese,English\" levels");
        for (auto& i : items) {
            auto f = SplitAny(i, ",");
            // Every level needs exactly three comma fields: a number from 0 to 1000 and two
            // non-blank names, as in "0,公开,Public".
            if (f.size() != 3 || !InRange(Trim(f[0]), 0, 1000) || Trim(f[1]).empty() || Trim(f[2]).empty())
                return bad("a list of \"number,Chinese,English\" levels separated by \";\"");
        }
        return "";
    }
    if (name == "ClientConfig") {
        if (HasControl(v) || v.size() > 4000) return bad("a tagged text of at most 4000 characters");
        // Only the first opening tag is looked at, and a text without one is accepted.
        auto pos = v.find("[VersionRemark]");
        if (pos != std::string::npos) {
            auto end = v.find("[/VersionRemark]", pos);
            // 15 is the length of "[VersionRemark]", so for "[VersionRemark]1[/VersionRemark]" r
            // is "1"; a missing closing tag leaves r empty, which is refused.
            std::string r = end == std::string::npos ? "" : v.substr(pos + 15, end - pos - 15);
            if (r != "0" && r != "1") return bad("a text whose VersionRemark is 0 or 1");
        }
        return "";
    }
    return "";
}

std::string AdminUsage() {
    std::string s =
        "usage: ztserver admin --data DIR AREA VERB [ARGUMENTS]\n"
        "       ztserver --data DIR AREA VERB [ARGUMENTS]\n"
        "  users list\n"
        "  users add LOGIN PASSWORD [--name NAME] [--email ADDRESS] [--admin]\n"
        "  users disable LOGIN | users enable LOGIN\n"
        "  users reset-password LOGIN PASSWORD\n"
        "  groups list\n"
        "  groups add NAME [--parent GROUP]\n"
        "  groups add-member GROUP LOGIN\n"
        "  settings list | settings set NAME VALUE | settings reset NAME\n"
        "  approvals list | approvals approve ID | approvals reject ID\n"
        "  messages send LOGIN TEXT\n"
        "  documents list [OWNER] | documents delete KEY...\n"
        "LOGIN may be a user id, GROUP a group id or a unique group name.\n"
        "Settings:\n";
    // The settings part is generated from kSettings, so the names, defaults and help in the usage
    // text match the table.
    for (auto& st : kSettings) s += "  " + std::string(st.name) + " (default " + st.def + "): " + st.help + "\n";
    s += "Exit status: 0 done, 1 failed (nothing found, exists already, store busy), 2 bad usage or value.\n";
    return s;
}

int RunAdmin(const std::string& dataDir, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Help is recognised only as the first word and before the data folder check, so it works
    // without --data.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        out << AdminUsage();
        return kAdminOk;
    }
    if (dataDir.empty()) {
        err << "ztserver admin: --data DIR is required\n" << AdminUsage();
        return kAdminUsage;
    }
    TStore store;
    std::string error;
    // Opened with serving false; an open failure exits 1, not as a usage error.
    if (!store.Open(dataDir, error, /*serving=*/false)) {
        err << "ztserver admin: " << error << "\n";
        return kAdminFailed;
    }
    // Exceptions from the store, such as the runtime_error that TDb throws on an SQL failure or a
    // busy database, become exit 1 with their message.
    try {
        return TAdmin(store, out, err).Run(args);
    } catch (const std::exception& e) {
        err << "ztserver admin: " << e.what() << "\n";
        return kAdminFailed;
    }
}

}  // namespace zt::srv
