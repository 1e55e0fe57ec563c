/*
 * Turns server replies into in-memory models: the organisation tree with each member's
 * registration record, folder tree nodes, and file list rows. It also creates protocol clients
 * from the settings and runs the folder and file requests. The XML helpers throw
 * std::runtime_error on malformed input. ParseOrgStructure instead swallows every failure and
 * keeps whatever it had built. TShowFolder fills tree nodes, replacing a node's children with each
 * reply and falling back to the owner-folders request at the top. TShowFiles needs Init with a
 * target list before GetFileList appends rows to it.
 */
#include "files/models.h"

#include <pugixml.hpp>

#include <map>
#include <stdexcept>

#include "common/clientconfig.h"
#include "common/filetype.h"
#include "common/folders.h"
#include "common/strutil.h"
#include "common/unicode.h"
#include "protocol/robot_client.h"

namespace zt {

namespace {

// Thrown to abandon the organisation walk. ParseOrgStructure catches it and keeps the units and
// members added before the throw.
struct WalkError {};

void LoadXml(pugi::xml_document& doc, const std::string& xml) {
    // The buffer is parsed explicitly as UTF-8, and failures carry pugixml's description.
    pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r) throw std::runtime_error(std::string("XML error: ") + r.description());
}

int32_t AttrInt(const pugi::xml_node& n, const char* name, int32_t def) {
    // A missing attribute reads as empty text, so it gives def, as does any value that does not
    // parse.
    return StrToIntDef(TrimControl(n.attribute(name).value()), def);
}

// A unit's id must be a number; anything else ends the walk.
int32_t UnitId(const pugi::xml_node& n) {
    int64_t v = 0;
    // The range is checked before narrowing, so an id such as "3000000000" abandons the walk
    // instead of wrapping.
    if (!TryStrToInt64(TrimControl(n.attribute("Id").value()), v) || v < INT32_MIN || v > INT32_MAX) throw WalkError{};
    return static_cast<int32_t>(v);
}

// Accepts "true" or "false" in any case, or an integer. "2" gives true, "0" false, and "yes" gives
// def.
bool ReadBoolDef(const std::string& text, bool def) {
    std::string t = AsciiLower(TrimControl(text));
    if (t == "true") return true;
    if (t == "false") return false;
    int64_t v = 0;
    if (TryStrToInt64(t, v)) return v != 0;
    return def;
}

}  // namespace

// ---- organisation ----

TOrgStructure::TOrgStructure() : FRoot(std::make_unique<THS_Org>()) {}

// A known owner's record is replaced wholesale. StChanged is set only when that owner goes from
// offline to online. An unknown owner is appended unchanged.
void TOrgStructure::MergeRegInfo(const TOwnerRegInfo& info) {
    for (auto& e : FRegInfo) {
        if (e.OwnerId == info.OwnerId) {
            bool cameOnline = info.OnLine && !e.OnLine;
            e = info;
            e.StChanged = cameOnline;
            return;
        }
    }
    FRegInfo.push_back(info);
}

void TOrgStructure::ParseOrgStructure(const std::string& XMLTxt) {
    // Both models are reset first, so empty input leaves an empty root with no registration
    // records.
    FRegInfo.clear();
    FRoot = std::make_unique<THS_Org>();
    if (XMLTxt.empty()) return;
    // When the Now hook is set it supplies the clock; otherwise the system time is used.
    const TDateTime now = Now ? Now() : NowDateTime();

    std::function<void(const pugi::xml_node&, THS_Org&, int)> walk = [&](const pugi::xml_node& el, THS_Org& unit,
                                                                         int depth) {
        // The top unit is depth 0. A unit nested deeper than kMaxOrgDepth abandons the whole walk.
        if (depth > kMaxOrgDepth) throw WalkError{};
        for (pugi::xml_node m : el.child("Members").children()) {
            if (m.type() != pugi::node_element) continue;
            TOwnerRegInfo info;
            // A member without a numeric Id gets -1.
            info.OwnerId = AttrInt(m, "Id", -1);
            info.DisplayName = m.attribute("Name").value();
            info.Email = m.attribute("Email").value();
            info.CoreId = m.attribute("CoreId").value();
            info.BindingIp = m.attribute("BindingIp").value();
            // An unreadable login time gives now - 1. Online means the time since login, after
            // subtracting FTime_Deff, is shorter than kOnlineSpan.
            info.LasterLoginTm = TextToDateTimeDef(m.attribute("LasterLoginTm").value(), now - 1);
            info.OnLine = (now - FTime_Deff - info.LasterLoginTm) < kOnlineSpan;
            info.StChanged = false;
            bool known = false;
            // A member id repeated within one unit gets a single tree record, but each repeat is
            // still merged, so the last one's details win.
            for (const auto& existing : unit.Members) known = known || existing->Id == info.OwnerId;
            if (!known) {
                auto rec = std::make_unique<THS_Org>();
                rec->Id = info.OwnerId;
                rec->Father = &unit;
                rec->Name = info.DisplayName;
                unit.Members.push_back(std::move(rec));
            }
            // Registration records are one flat list across all units, so an id listed in two
            // units shares one record.
            MergeRegInfo(info);
        }
        for (pugi::xml_node c : el.child("Childs").children()) {
            if (c.type() != pugi::node_element) continue;
            auto sub = std::make_unique<THS_Org>();
            sub->Id = UnitId(c);
            sub->Name = c.attribute("Name").value();
            sub->Father = &unit;
            // The reference is taken before the move. The unit stays at the same heap address
            // after its unique_ptr moves into Childs, so the recursion can fill it.
            THS_Org& ref = *sub;
            unit.Childs.push_back(std::move(sub));
            walk(c, ref, depth + 1);
        }
    };

    try {
        pugi::xml_document doc;
        LoadXml(doc, XMLTxt);
        pugi::xml_node group = doc.document_element().child("GroupItem");
        // Without a GroupItem the root stays unnamed and empty.
        if (!group) return;
        FRoot->Name = group.attribute("Name").value();
        FRoot->Id = UnitId(group);
        walk(group, *FRoot, 0);
    } catch (const WalkError&) {
    } catch (const std::exception&) {
    }
}

// A linear search by owner id; an unknown id gives a default record whose OwnerId is -1.
void TOrgStructure::GetUsrInfo(int32_t Id, TOwnerRegInfo& out) const {
    for (const auto& e : FRegInfo) {
        if (e.OwnerId == Id) {
            out = e;
            return;
        }
    }
    out = TOwnerRegInfo{};
    out.OwnerId = -1;
}

// ---- tree model ----

TTreeNode* TTreeNodes::Add(TTreeNode* parent, const std::string& text, int64_t data, int image, int selected) {
    // The returned raw pointer stays valid only while the node remains in its parent's Children or
    // in FTop. Replacing those children frees it.
    auto node = std::make_unique<TTreeNode>();
    node->Text = text;
    node->Data = data;
    node->ImageIndex = image;
    node->SelectedIndex = selected;
    node->Parent = parent;
    TTreeNode* raw = node.get();
    (parent ? parent->Children : FTop).push_back(std::move(node));
    return raw;
}

// An explicit stack counts every node at every depth without recursion.
size_t TTreeNodes::Count() const {
    size_t n = 0;
    std::vector<const TTreeNode*> stack;
    for (const auto& t : FTop) stack.push_back(t.get());
    while (!stack.empty()) {
        const TTreeNode* cur = stack.back();
        stack.pop_back();
        ++n;
        for (const auto& c : cur->Children) stack.push_back(c.get());
    }
    return n;
}

// ---- reply parsing ----

void AddSubFolderNodes(const std::string& xml, TTreeNodes& nodes, TTreeNode* parent) {
    pugi::xml_document doc;
    LoadXml(doc, xml);
    for (pugi::xml_node f : doc.document_element().children()) {
        if (f.type() != pugi::node_element) continue;
        // A folder that reports sub-folders through ChildNum gets a different image from one that
        // reports none.
        int image = AttrInt(f, "ChildNum", 0) > 0 ? kFolderImageHasSubFolders : kFolderImageFetched;
        nodes.Add(parent, f.child("Path").text().get(), AttrInt(f, "Id", 0), image, 0);
    }
}

void AddOwnerFolderNodes(const std::string& xml, TTreeNodes& nodes, TTreeNode* parent) {
    // With no parent nothing is added, and the XML is not even parsed.
    if (!parent) return;
    pugi::xml_document doc;
    LoadXml(doc, xml);
    // Depth-first with an explicit stack, so that no nesting depth can exhaust the call stack.
    struct Pending {
        pugi::xml_node Childs;
        TTreeNode* Under;
        int Depth;
    };
    // The walk starts at Item/Childs under the root element. If either is missing the node is
    // empty and nothing is added.
    std::vector<Pending> stack{{doc.document_element().child("Item").child("Childs"), parent, 0}};
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        // This can throw after nodes are already added; ReplaceChildren then puts the earlier
        // children back.
        if (p.Depth > kMaxOrgDepth) throw std::runtime_error("The folder tree is nested too deeply.");
        std::vector<Pending> next;
        for (pugi::xml_node f : p.Childs.children()) {
            if (f.type() != pugi::node_element) continue;
            TTreeNode* node =
                nodes.Add(p.Under, f.child("Path").text().get(), AttrInt(f, "Id", 0), kFolderImageFromOwnerFolders, 0);
            if (f.child("Childs")) next.push_back({f.child("Childs"), node, p.Depth + 1});
        }
        // Keep reply order: the first folder's sub-folders are added first.
        stack.insert(stack.end(), next.rbegin(), next.rend());
    }
}

void AddFileListRows(const std::string& reply, TListItems& items) {
    size_t start = 0;
    // Using <= lets a last line without a newline be read. Moving start past the end finishes the
    // loop.
    while (start <= reply.size()) {
        size_t end = reply.find('\n', start);
        std::string line = reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? reply.size() + 1 : end + 1;
        if (TrimControl(line).empty()) continue;
        std::vector<std::string> f;
        size_t p = 0;
        for (;;) {
            // Fields are separated by '*' and trimmed. A trailing '*' leaves an empty last field,
            // which is dropped.
            size_t star = line.find('*', p);
            f.push_back(TrimControl(line.substr(p, star == std::string::npos ? std::string::npos : star - p)));
            if (star == std::string::npos) break;
            p = star + 1;
        }
        if (!f.empty() && f.back().empty()) f.pop_back();
        // A line with fewer than two fields ends the whole reply, not just that line; rows added
        // from earlier lines stay.
        if (f.size() < 2) return;
        f.resize(std::max<size_t>(f.size(), 6));  // lines with 2 to 5 fields: the rest empty
        const std::string& id = f[0];
        TDateTime time = TicksToDateTime(StrToInt64Def(f[1], 0));
        const std::string& name = f[2];
        // Field 4 marks a folder; a missing or unreadable flag means a file.
        bool isFolder = ReadBoolDef(f[4], false);
        if (isFolder) {
            // Folders are inserted at the front, so they come before files but in reverse reply
            // order: folders A then B end up as B, A.
            items.insert(items.begin(), TListItem{name, {"", "", "", id, "1"}, kFolderRowImage});
        } else {
            int64_t size = StrToInt64Def(f[5], 0);
            // File sub-items are field 3, the size in KB rounded up by one (1024 bytes shows "2"),
            // the time, the id and "0".
            items.push_back(TListItem{
                name, {f[3], std::to_string(size / 1024 + 1), DateTimeToText(time), id, "0"}, FileListIconIndex(name)});
        }
    }
}

int FileListIconIndex(const std::string& fileName) {
    // The map is built once, on the first call, and is keyed by extension code, so the lookup
    // converts the extension the same way.
    static const std::map<uint32_t, int> table = [] {
        const std::vector<std::pair<int, std::vector<const char*>>> groups = {
            {1, {"bak", "txt"}},
            {2, {"htm", "html", "shtm", "xml"}},
            {3, {"mht"}},
            {4, {"doc", "docx"}},
            {5, {"xls", "xlsx"}},
            {6, {"ppt", "pptx"}},
            {7, {"wps"}},
            {8, {"et"}},
            {9, {"dps"}},
            {10, {"pdf"}},
            {11, {"pas"}},
            {12, {"dfm"}},
            {13, {"7z", "rar"}},
            {14, {"zip"}},
            {15, {"bas", "vb"}},
            {16, {"php"}},
            {17, {"h"}},
            {18, {"c"}},
            {19, {"js"}},
            {20, {"css"}},
            {21, {"cpp"}},
            {22, {"asp"}},
            {23, {"cs"}},
            {24, {"aspx"}},
            {25, {"java"}},
            {26, {"vsd", "vsdx"}},
            {27, {"bmp", "dib", "rle"}},
            {28, {"gif"}},
            {29, {"jpeg", "jpg"}},
            {30, {"png"}},
            {31, {"tif", "tiff"}},
            {32, {"cel", "pic"}},
            {33, {"icb", "tga", "vda", "vst", "win"}},
            {34, {"src"}},
            {35, {"pcc", "pcx"}},
            {36, {"pcd"}},
            {37, {"pbm", "pgm", "ppm"}},
            {38, {"cut", "pal"}},
            {39, {"ral", "rpf"}},
            {40, {"pdd", "psd", "psp"}},
            {41, {"flv"}},
            {42, {"exe"}},
            {43, {"dll", "ocx"}},
            {44, {"pcb"}},
            {45, {"prt"}},
            {46, {"ai"}},
            {47, {"eps"}},
            {48, {"cdr"}},
            {49, {"dwg", "dxf"}},
            {50, {"chm"}},
            {51, {"ked"}},
            {52, {"mp3"}},
            {53, {"mp4"}},
            {54, {"avi"}},
            {55, {"mpeg"}},
            {56, {"mpg"}},
            {57, {"mp2v", "rm", "rmvb"}},
            {58, {"au", "mid", "rmi", "snd", "wav", "wma"}},
            {59, {"exb"}},
            {60, {"eml"}},
        };
        std::map<uint32_t, int> m;
        for (const auto& [icon, exts] : groups)
            for (const char* e : exts) m[ExtToCode(e)] = icon;
        return m;
    }();
    std::string ext = ExtractFileExtNoDot(fileName);
    // A name with no extension, or one the table lacks, gets icon 0.
    if (ext.empty()) return 0;
    auto it = table.find(ExtToCode(ext));
    return it == table.end() ? 0 : it->second;
}

// ---- requests ----

std::unique_ptr<TRobotTcpClient> CreateRobotClientFromSettings() {
    // Each call returns a new client configured from the current settings, and the caller owns it.
    TClientConfigX& c = ClientConfig();
    auto client = std::make_unique<TRobotTcpClient>(c.IsSSL());
    client->SetHost(c.ServerHost());
    client->SetPort(c.ServerPort());
    client->SetUserEncryptId(c.EncryptUserID());
    client->SetLanguage(c.SysLanguage());
    return client;
}

TShowFolder::TShowFolder(Prompter& prompter, int language, TRobotClientFactory factory)
    : WLS_Hint(language == HSL_ENG ? "Hint" : "提示"), FHS_Language(language), FPrompter(prompter),
      FFactory(std::move(factory)) {}

namespace {

// A reply replaces the node's children rather than adding to them: folders first added from the
// owner-folders reply already hold their sub-folders, and fetching those again must not show each
// twice. A reply that does not parse leaves the children as they were.
void ReplaceChildren(TTreeNodes& nodes, TTreeNode* parent, const std::string& xml,
                     void (*add)(const std::string&, TTreeNodes&, TTreeNode*)) {
    if (!parent) {
        // Without a parent the reply is added at the top level, and existing top-level nodes are
        // kept.
        if (!xml.empty()) add(xml, nodes, parent);
        return;
    }
    // The old children are moved out before the new ones are added, so that they can be restored
    // if the reply fails to parse. An empty reply leaves the node with no children.
    std::vector<std::unique_ptr<TTreeNode>> old = std::move(parent->Children);
    parent->Children.clear();
    if (xml.empty()) return;
    try {
        add(xml, nodes, parent);
    } catch (...) {
        parent->Children = std::move(old);
        throw;
    }
}

}  // namespace

void TShowFolder::GetSubFolders(TTreeNodes& TreeNodes, TTreeNode* R, int32_t OwnerId) {
    FOwnerId = OwnerId;
    FFolderId = -1;
    FFolderName.clear();
    // A null node, or one whose Data is 1 or less, requests folder 0.
    int32_t F = (R && R->Data > 1) ? static_cast<int32_t>(R->Data) : 0;
    try {
        std::unique_ptr<TRobotTcpClient> client = FFactory();
        std::string text;
        uint8_t type = client->GetSubFolders(OwnerId, F, text);
        // For folder 0 an empty sub-folder reply falls back to the owner-folders request, whose
        // reply becomes the node's children.
        if (F == 0 && text.empty()) {
            std::string owners;
            uint8_t t64 = client->GetOwnerFolders(OwnerId, owners);
            if (t64 != 'P') {
                FPrompter.Error(WLS_Hint, owners.empty() ? client->GetLastError() : owners);
                return;
            }
            ReplaceChildren(TreeNodes, R, owners, AddOwnerFolderNodes);
            return;
        }
        // For any other reply type the reply text is shown as the error, even when it is empty.
        if (type != 'P') {
            FPrompter.Error(WLS_Hint, text);
            return;
        }
        ReplaceChildren(TreeNodes, R, text, AddSubFolderNodes);
    } catch (const std::exception& e) {
        FPrompter.Error(WLS_Hint, e.what());
    }
}

TShowFiles::TShowFiles(TRobotClientFactory factory) : FFactory(std::move(factory)) {}

// Only a pointer to the caller's list is kept, so that list must outlive every GetFileList call.
void TShowFiles::Init(int32_t GroupId, TListItems& FileListItems, int64_t FolderId) {
    FOwnerId = GroupId;
    FFileListItems = &FileListItems;
    FFolderId = FolderId;
}

void TShowFiles::GetFileList() {
    // Before Init there is no list, and GetFileList does nothing.
    if (!FFileListItems) return;
    std::unique_ptr<TRobotTcpClient> client = FFactory();
    std::string text;
    client->GetFolderFilesText(FOwnerId, FFolderId, true, text);
    // A failed exchange is not an empty folder.
    if (text.empty() && client->ReceiveHead.TranType == 0) throw std::runtime_error(client->GetLastError());
    AddFileListRows(text, *FFileListItems);
}

}  // namespace zt
