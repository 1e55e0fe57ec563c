// The demo organisation: groups with sub-groups, users with known passwords, folders, a few documents
// of common types, a folder whose changes need approval and a document checked out by another user.
#include "server.h"
#include "srv_util.h"

#include <cstdio>
#include <fstream>

namespace zt::srv {

namespace {

// Writes content to a fresh temp path, then stores it as a new document whose time is ageDays days
// before now, rounded down to the minute; the key StoreVersion returns is passed back to the
// caller.
int64_t PutDoc(TStore& s, const TUser& by, int64_t owner, int64_t folder, const std::string& name,
               const std::string& content, int64_t ageDays) {
    std::string tmp = s.NewTempPath();
    {
        std::ofstream f(tmp, std::ios::binary);
        // The stream closes at the end of this block, so all bytes are on disk before StoreVersion
        // reads the temp file.
        f << content;
    }
    // Whole seconds, so that times survive the round trip through date-time texts.
    double dt = UnixToDT((DTToUnix(NowDT()) / 60) * 60 - ageDays * 86400);
    // Packs up to four lowercased characters after the last dot, one byte each: "notes.txt" gives
    // 0x747874 from 't','x','t'. A name without a dot keeps kind 0.
    int64_t kind = 0;
    auto dot = name.rfind('.');
    if (dot != std::string::npos)
        for (size_t i = dot + 1; i < name.size() && i < dot + 5; ++i)
            kind = (kind << 8) + static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name[i])));
    // A final 0 stores a new document rather than a new version of an existing key, as uploads do
    // when no document of that name exists.
    return s.StoreVersion(by, owner, folder, name, kind, DTToTicks(dt), tmp, static_cast<int64_t>(content.size()), 0);
}

// A minimal one-page PDF, so the demo holds a real binary-format document of a common type.
const char* kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 144]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
    "4 0 obj<</Length 44>>stream\nBT /F1 18 Tf 20 70 Td (Quarterly report) Tj ET\nendstream endobj\n"
    "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

}  // namespace

void SeedDemo(TStore& s) {
    // Seeding happens only into a store with no users, so restarting on a seeded store adds
    // nothing twice.
    if (!s.Users().empty()) return;
    // The second argument is the parent group, 0 for a top-level group: Design sits under
    // Engineering, which sits under the company.
    int64_t company = s.AddGroup("Demo Company", 0);
    int64_t eng = s.AddGroup("Engineering", company);
    int64_t design = s.AddGroup("Design", eng);
    int64_t sales = s.AddGroup("Sales", company);

    int64_t admin = s.AddUser("admin", "Administrator", "admin", "admin@demo.example", true);
    int64_t demo = s.AddUser("demo", "Demo User", "demo", "demo@demo.example");
    int64_t alice = s.AddUser("alice", "Alice", "alice", "alice@demo.example");
    int64_t bob = s.AddUser("bob", "Bob", "bob", "bob@demo.example");
    int64_t carol = s.AddUser("carol", "Carol", "carol", "carol@demo.example");
    // Carol is created disabled and joins no group.
    s.SetDisabled(carol, true);

    s.AddMember(company, admin);
    s.AddMember(eng, demo);
    s.AddMember(sales, demo);
    s.AddMember(eng, alice);
    s.AddMember(design, alice);
    s.AddMember(sales, bob);

    auto demoUser = *s.UserById(demo);
    auto aliceUser = *s.UserById(alice);
    auto bobUser = *s.UserById(bob);

    // The demo user's own space.
    int64_t myDocs = s.AddFolder(demo, 0, "My Documents");
    // AddFolder takes owner, parent folder (0 for the root) and name; Drafts nests inside My
    // Documents.
    int64_t drafts = s.AddFolder(demo, myDocs, "Drafts");
    s.AddFolder(demo, 0, "Projects");
    PutDoc(s, demoUser, demo, myDocs, "notes.txt", "Demo notes\r\nFirst line of the demo document.\r\n", 3);
    PutDoc(s, demoUser, demo, myDocs, "budget.csv", "Item,Amount\r\nHardware,1200\r\nSoftware,800\r\n", 2);
    PutDoc(s, demoUser, demo, drafts, "draft.txt", "A draft that is not finished yet.\r\n", 1);

    // Engineering: standards, a document checked out by Alice, and a folder needing approval.
    int64_t specs = s.AddFolder(eng, 0, "Standards");
    // The trailing true marks the folder as needing approval, so new versions uploaded here wait
    // as pending changes.
    int64_t reviews = s.AddFolder(eng, 0, "Reviews", true);
    PutDoc(s, aliceUser, eng, specs, "report.pdf", kPdf, 5);
    PutDoc(s, aliceUser, eng, specs, "spec.xml", "<?xml version=\"1.0\"?><spec><item>Widget</item></spec>\n", 4);
    int64_t locked = PutDoc(s, aliceUser, eng, specs, "design.txt", "Design by Alice, checked out for editing.\r\n", 2);
    // The lock held by Alice makes check-outs and uploads by other users of this document answer
    // RC_Locked.
    s.SetLock(locked, alice);
    PutDoc(s, aliceUser, eng, reviews, "review.txt", "Changes to this document need approval.\r\n", 6);

    int64_t drawings = s.AddFolder(design, 0, "Drawings");
    PutDoc(s, aliceUser, design, drawings, "sketch.txt", "A sketch description.\r\n", 7);

    int64_t contracts = s.AddFolder(sales, 0, "Contracts");
    s.AddFolder(sales, 0, "Offers");
    PutDoc(s, bobUser, sales, contracts, "contract.txt", "Contract between the demo company and a customer.\r\n", 9);

    s.AddMessage(demo, "Welcome to the demo server.");
}

}  // namespace zt::srv
