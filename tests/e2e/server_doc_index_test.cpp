// Finding a document by its name in a folder, which every upload does: the lookup goes straight to the
// name (it does not read the folder's documents one by one, which made batch uploads into large folders
// slower with every file), in a new store and in one made before the name had an index, and it still
// ignores case and skips deleted documents.
#include <gtest/gtest.h>

#include <string>

#include "store.h"
#include "temp_env.h"

using namespace zt;

namespace {

// How the database answers a lookup by name: the name is one of the index's terms, not a filter
// applied to every row of the folder.
bool NameLookupUsesIndex(srv::TStore& store) {
    for (auto& r : store.Db().Query("EXPLAIN QUERY PLAN SELECT key FROM docs WHERE owner=? AND folder=? AND name=? "
                                    "COLLATE NOCASE AND deleted=0",
                                    {int64_t(2), int64_t(103), std::string("x")}))
        if (r.Text(3).find("name=?") != std::string::npos) return true;
    return false;
}

void AddDoc(srv::TStore& store, int64_t folder, const std::string& name, bool deleted = false) {
    store.Db().Exec("INSERT INTO docs(owner, folder, name, deleted) VALUES(2, ?, ?, ?)",
                    {folder, name, int64_t(deleted ? 1 : 0)});
}

TEST(DocumentStore, NameLookupUsesAnIndexInNewAndOlderStores) {
    test::TempDir dir;
    const std::string data = dir.path() + "/data";
    std::string error;
    {
        srv::TStore store;
        ASSERT_TRUE(store.Open(data, error)) << error;
        EXPECT_TRUE(NameLookupUsesIndex(store));
        for (int i = 0; i < 50; ++i) AddDoc(store, 103, "file" + std::to_string(i) + ".txt");
        AddDoc(store, 103, "Report.TXT");
        AddDoc(store, 103, "gone.txt", true);
        AddDoc(store, 104, "other.txt");
        // A store from before the name index: its documents are kept, the index is added on opening.
        store.Db().Exec("DROP INDEX docs_name");
    }
    srv::TStore store;
    ASSERT_TRUE(store.Open(data, error)) << error;
    EXPECT_TRUE(NameLookupUsesIndex(store));
    struct {
        int64_t folder;
        const char* name;
        const char* found;  // nullptr: none
    } cases[] = {
        {103, "report.txt", "Report.TXT"},                              // case is ignored
        {103, "FILE7.txt", "file7.txt"},   {103, "gone.txt", nullptr},  // deleted
        {103, "other.txt", nullptr},                                    // in another folder
        {104, "other.txt", "other.txt"},   {103, "file7", nullptr},     // whole names only
    };
    for (auto& c : cases) {
        auto d = store.DocByName(2, c.folder, c.name);
        if (!c.found) {
            EXPECT_FALSE(d) << c.name;
            continue;
        }
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->name, c.found);
        EXPECT_EQ(d->folder, c.folder);
    }
}

}  // namespace
