/*
 * Tests how server replies become models without any network. TOrgStructure turns a GroupItem tree
 * into units with members, plus a registry with one entry per member id. Online state comes from
 * the last login time compared with the injectable Now clock. AddSubFolderNodes and
 * AddOwnerFolderNodes add folder nodes to a TTreeNodes tree, AddFileListRows turns '*'-separated
 * listing lines into rows, and FileListIconIndex picks an icon from a file name. Malformed input
 * either keeps what was built before the error or throws std::runtime_error, and nesting is
 * bounded by kMaxOrgDepth.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/datetime.h"
#include "files/models.h"

namespace zt {
namespace {

// A fixed moment that each test installs as Now, so online checks do not depend on the real clock.
const TDateTime kNow = EncodeDateTime(2024, 3, 1, 12, 0, 0);

std::string Stamp(TDateTime t) { return DateTimeToText(t); }

// Builds one M element with an email and CoreId derived from the name and id. An empty login omits
// LasterLoginTm entirely, so the parser sees no time rather than an empty one.
std::string Member(int id, const std::string& name, const std::string& login, const std::string& extra = "") {
    std::string s = "<M Id=\"" + std::to_string(id) + "\" Name=\"" + name + "\" Email=\"" + name +
                    "@x.org\" CoreId=\"C" + std::to_string(id) + "\" Port=\"1\"" + extra;
    if (!login.empty()) s += " LasterLoginTm=\"" + login + "\"";
    return s + "/>";
}

// Offsets are in days, so 1.0 / 1440 is one minute. Id 1 appears twice at the root (1 and 3
// minutes back), and id 2 appears at the root (3 minutes back) and again under Sales (30 seconds
// back). The unit keeps the first record it read, while the registry entry takes the values of the
// last reading.
TEST(OrgStructure, ParsesUnitsMembersAndPresence) {
    TOrgStructure org;
    org.Now = [] { return kNow; };
    std::string xml =
        "<Root><GroupItem Name=\"Company\" Id=\"100000\">"
        "<Members>" +
        Member(1, "ann", Stamp(kNow - 1.0 / 1440)) + Member(2, "bob", Stamp(kNow - 3.0 / 1440)) + Member(3, "cy", "") +
        Member(1, "ann2", Stamp(kNow - 3.0 / 1440)) +
        "</Members>"
        "<Childs><Unit Name=\"Sales\" Id=\"100001\"><Members>" +
        Member(2, "bob", Stamp(kNow - 0.5 / 1440), " BindingIp=\"10.0.0.2\"") +
        "</Members><Childs><Unit Name=\"East\" Id=\"100002\"/></Childs></Unit>"
        "<Unit Name=\"Dev\" Id=\"100003\"/></Childs>"
        "</GroupItem></Root>";
    org.ParseOrgStructure(xml);
    THS_Org* root = org.PRootOrg();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Name, "Company");
    EXPECT_EQ(root->Id, 100000);
    ASSERT_EQ(root->Members.size(), 3u);  // ann listed twice under one unit: one record
    EXPECT_EQ(root->Members[0]->Name, "ann");
    EXPECT_EQ(root->Members[0]->Father, root);
    ASSERT_EQ(root->Childs.size(), 2u);
    EXPECT_EQ(root->Childs[0]->Name, "Sales");
    EXPECT_EQ(root->Childs[0]->Childs.at(0)->Name, "East");
    EXPECT_EQ(root->Childs[0]->Childs.at(0)->Father, root->Childs[0].get());
    EXPECT_EQ(root->Childs[1]->Id, 100003);

    EXPECT_EQ(org.AOwnerRegInfo().size(), 3u);  // one entry per distinct id
    TOwnerRegInfo info;
    org.GetUsrInfo(1, info);
    EXPECT_EQ(info.DisplayName, "ann2");  // the second reading updates the entry
    EXPECT_FALSE(info.OnLine);
    EXPECT_FALSE(info.StChanged);
    org.GetUsrInfo(2, info);
    EXPECT_TRUE(info.OnLine);     // 30 seconds ago (second reading, under Sales)
    EXPECT_TRUE(info.StChanged);  // came online with this reading
    EXPECT_EQ(info.BindingIp, "10.0.0.2");
    EXPECT_EQ(info.Email, "bob@x.org");
    EXPECT_EQ(info.CoreId, "C2");
    org.GetUsrInfo(3, info);
    EXPECT_FALSE(info.OnLine);  // no time: a day ago
    EXPECT_DOUBLE_EQ(info.LasterLoginTm, kNow - 1);
    org.GetUsrInfo(99, info);
    EXPECT_EQ(info.OwnerId, -1);

    // One minute back is online, three minutes back is not.
    TOrgStructure one;
    one.Now = [] { return kNow; };
    one.ParseOrgStructure("<R><GroupItem Name=\"G\" Id=\"100000\"><Members>" +
                          Member(7, "a", Stamp(kNow - 1.0 / 1440)) + Member(8, "b", Stamp(kNow - 3.0 / 1440)) +
                          Member(9, "c", "garbage") + "</Members></GroupItem></R>");
    one.GetUsrInfo(7, info);
    EXPECT_TRUE(info.OnLine);
    one.GetUsrInfo(8, info);
    EXPECT_FALSE(info.OnLine);
    // An unparseable login time counts as offline.
    one.GetUsrInfo(9, info);
    EXPECT_FALSE(info.OnLine);
}

TEST(OrgStructure, BadRepliesKeepWhatWasBuilt) {
    TOrgStructure org;
    org.ParseOrgStructure(
        "<R><GroupItem Name=\"G\" Id=\"100000\"><Members><M Id=\"1\" Name=\"a\"/></Members></GroupItem></R>");
    EXPECT_EQ(org.AOwnerRegInfo().size(), 1u);

    org.ParseOrgStructure("");  // empty: an empty root, registry cleared
    EXPECT_EQ(org.PRootOrg()->Name, "");
    EXPECT_TRUE(org.AOwnerRegInfo().empty());

    org.ParseOrgStructure("<R><GroupItem Name=\"G\" Id=\"100000\"><Members><M Id=\"1\"");  // malformed
    EXPECT_TRUE(org.PRootOrg()->Members.empty());

    org.ParseOrgStructure("<R><Other/></R>");  // no GroupItem
    EXPECT_EQ(org.PRootOrg()->Id, 0);

    // A non-numeric unit id ends the walk; the units before it stay.
    org.ParseOrgStructure(
        "<R><GroupItem Name=\"G\" Id=\"1\"><Childs><U Name=\"a\" Id=\"2\"/><U Name=\"b\" Id=\"x\"/>"
        "<U Name=\"c\" Id=\"3\"/></Childs></GroupItem></R>");
    // Unit c is valid but is still dropped because the walk stopped at b.
    ASSERT_EQ(org.PRootOrg()->Childs.size(), 1u);
    EXPECT_EQ(org.PRootOrg()->Childs[0]->Name, "a");
    // A member with a non-numeric id gets -1.
    org.ParseOrgStructure(
        "<R><GroupItem Name=\"G\" Id=\"1\"><Members><M Id=\"z\" Name=\"q\"/></Members></GroupItem></R>");
    EXPECT_EQ(org.PRootOrg()->Members.at(0)->Id, -1);

    // Very deep nesting stops at the depth limit without exhausting the stack.
    std::string deep = "<R><GroupItem Name=\"G\" Id=\"1\">";
    for (int i = 0; i < 20000; ++i) deep += "<Childs><U Name=\"n\" Id=\"2\">";
    for (int i = 0; i < 20000; ++i) deep += "</U></Childs>";
    deep += "</GroupItem></R>";
    org.ParseOrgStructure(deep);
    int depth = 0;
    // Counts first-child steps down from the root; the bound allows at most one step more than
    // kMaxOrgDepth.
    for (THS_Org* u = org.PRootOrg(); !u->Childs.empty(); u = u->Childs[0].get()) ++depth;
    EXPECT_GT(depth, 100);
    EXPECT_LE(depth, kMaxOrgDepth + 1);
}

// A positive ChildNum marks a node as having sub-folders, while 0 or a missing count marks it
// fetched. A null parent adds at top level. Truncated XML throws here, whereas TShowFolder catches
// it and shows an "XML error".
TEST(FolderReplies, SubFoldersAndOwnerFolders) {
    TTreeNodes nodes;
    TTreeNode* top = nodes.Add(nullptr, "Mine", 1, 1, 0);
    AddSubFolderNodes(
        "<Folders><F Id=\"11\" ChildNum=\"2\"><Path>Docs</Path></F>"
        "<F Id=\"12\" ChildNum=\"0\"><Path>Empty</Path></F><F Id=\"13\"><Path>NoCount</Path></F></Folders>",
        nodes, top);
    ASSERT_EQ(top->Children.size(), 3u);
    EXPECT_EQ(top->Children[0]->Text, "Docs");
    EXPECT_EQ(top->Children[0]->Data, 11);
    EXPECT_EQ(top->Children[0]->ImageIndex, kFolderImageHasSubFolders);
    EXPECT_EQ(top->Children[1]->ImageIndex, kFolderImageFetched);
    EXPECT_EQ(top->Children[2]->ImageIndex, kFolderImageFetched);
    AddSubFolderNodes("<Folders><F Id=\"20\"><Path>Top</Path></F></Folders>", nodes, nullptr);
    EXPECT_EQ(nodes.TopLevel().size(), 2u);
    EXPECT_THROW(AddSubFolderNodes("<Folders><F", nodes, top), std::runtime_error);

    // Nested Childs are added recursively, all with the owner-folder image. The count of 6 is
    // Owner plus A, A1, A2, A2x and B.
    TTreeNodes tree;
    TTreeNode* owner = tree.Add(nullptr, "Owner", 1, 1, 0);
    AddOwnerFolderNodes(
        "<X><Item><Childs>"
        "<F Id=\"2\"><Path>A</Path><Childs><F Id=\"3\"><Path>A1</Path></F><F Id=\"4\"><Path>A2</Path>"
        "<Childs><F Id=\"5\"><Path>A2x</Path></F></Childs></F></Childs></F>"
        "<F Id=\"6\"><Path>B</Path></F></Childs></Item></X>",
        tree, owner);
    ASSERT_EQ(owner->Children.size(), 2u);
    EXPECT_EQ(owner->Children[0]->Text, "A");
    EXPECT_EQ(owner->Children[1]->Text, "B");
    EXPECT_EQ(owner->Children[0]->Children.at(1)->Children.at(0)->Text, "A2x");
    EXPECT_EQ(owner->Children[0]->Children.at(1)->Children.at(0)->Data, 5);
    EXPECT_EQ(owner->Children[0]->ImageIndex, kFolderImageFromOwnerFolders);
    EXPECT_EQ(tree.Count(), 6u);
    size_t before = tree.Count();
    AddOwnerFolderNodes("<X><Item><Childs><F Id=\"9\"><Path>Q</Path></F></Childs></Item></X>", tree, nullptr);
    EXPECT_EQ(tree.Count(), before);  // no parent: nothing added

    // 5000 nested folders exceed the depth limit and throw. Nodes added before the throw stay, at
    // most kMaxOrgDepth + 3 including the owner.
    std::string deep = "<X><Item><Childs>";
    for (int i = 0; i < 5000; ++i) deep += "<F Id=\"1\"><Path>d</Path><Childs>";
    for (int i = 0; i < 5000; ++i) deep += "</Childs></F>";
    deep += "</Childs></Item></X>";
    TTreeNodes deepTree;
    TTreeNode* d = deepTree.Add(nullptr, "Owner", 1, 1, 0);
    EXPECT_THROW(AddOwnerFolderNodes(deep, deepTree, d), std::runtime_error);
    EXPECT_LE(deepTree.Count(), static_cast<size_t>(kMaxOrgDepth) + 3);
}

// Fields are id*ticks*name*owner*folder flag*size. An empty line is skipped, while "lonely" (fewer
// than three fields) ends the listing, so after.txt is never read. "True" or "1" marks a folder
// and "False" or "0" a file. Bad ticks ("x") give the zero date 1899-12-30. An owner of spaces
// becomes empty. Size is whole kilobytes plus one: 0 bytes give "1" and 1024 give "2".
TEST(FileList, RowsFromTheListing) {
    const int64_t ticks = DateTimeToTicks(EncodeDateTime(2024, 1, 1));
    const std::string t = std::to_string(ticks);
    TListItems rows;
    AddFileListRows("5*" + t +
                        "*a.txt*bob*False*0\r\n"
                        "\r\n"
                        "9*" +
                        t +
                        "*Sub*  *True*0*\n"
                        "6*" +
                        t +
                        "*b.DOCX**0*1024\n"
                        "10*0*Sub2**1*0\n"
                        "7*x*c.zip\n"
                        "lonely\n"
                        "8*" +
                        t + "*after.txt**0*5\n",
                    rows);
    ASSERT_EQ(rows.size(), 5u);
    // Folders go to the top, in reverse order of arrival.
    EXPECT_EQ(rows[0].Caption, "Sub2");
    EXPECT_EQ(rows[1].Caption, "Sub");
    EXPECT_EQ(rows[1].SubItems, (std::vector<std::string>{"", "", "", "9", "1"}));
    EXPECT_EQ(rows[1].ImageIndex, kFolderRowImage);
    EXPECT_EQ(rows[2].Caption, "a.txt");
    EXPECT_EQ(rows[2].SubItems, (std::vector<std::string>{"bob", "1", "2024-01-01 00:00:00", "5", "0"}));
    EXPECT_EQ(rows[2].ImageIndex, 1);
    EXPECT_EQ(rows[3].SubItems[1], "2");  // 1024 bytes: 2 KB
    EXPECT_EQ(rows[3].ImageIndex, 4);
    EXPECT_EQ(rows[4].Caption, "c.zip");  // three fields: the rest empty
    EXPECT_EQ(rows[4].SubItems, (std::vector<std::string>{"", "1", "1899-12-30 00:00:00", "7", "0"}));
}

// The icon comes from the extension after the last dot of the file name, ignoring case. No
// extension, a dot only in a folder part, and xlsm all give 0.
TEST(FileList, IconIndexByType) {
    struct Case {
        const char* name;
        int icon;
    } cases[] = {{"a.txt", 1},   {"a.BAK", 1},  {"p.shtml", 2}, {"d.docx", 4}, {"x.xlsm", 0},
                 {"m.mp2v", 57}, {"s.wma", 58}, {"e.eml", 60},  {"noext", 0},  {"dir.v/file", 0},
                 {"a.c", 18},    {"b.cs", 23},  {"z.7z", 13},   {"k.KED", 51}};
    for (const auto& c : cases) EXPECT_EQ(FileListIconIndex(c.name), c.icon) << c.name;
}

}  // namespace
}  // namespace zt
