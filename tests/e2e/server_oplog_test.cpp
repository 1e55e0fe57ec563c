// The server's operation log: rows gathered by a serving store are written in batches, and none is
// lost, whether the log is read at once, many requests add rows together, or the store ends.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "store.h"
#include "temp_env.h"

using namespace zt;

namespace {

int64_t Rows(srv::TStore& store, const std::string& opr) {
    return store.Db().One("SELECT COUNT(*) FROM oplog WHERE opr=?", {opr})->Int(0);
}

TEST(OperationLog, EveryRowIsWrittenWhenReadAtOnceAndWhenTheStoreEnds) {
    test::TempDir dir;
    const std::string data = dir.path() + "/data";
    std::string error;
    {
        srv::TStore store;
        ASSERT_TRUE(store.Open(data, error)) << error;
        // Several request threads at once, more rows than one batch holds.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&store, t] {
                for (int i = 0; i < 3000; ++i) store.Log(2, t * 10000 + i, "download");
            });
        for (auto& t : threads) t.join();
        store.FlushLog();  // what a reader of the log does first
        EXPECT_EQ(Rows(store, "download"), 12000);
        // Rows of the last moment before the end.
        for (int i = 0; i < 25; ++i) store.Log(2, i, "preview");
    }
    srv::TStore again;
    ASSERT_TRUE(again.Open(data, error, false)) << error;
    EXPECT_EQ(Rows(again, "preview"), 25);
    EXPECT_EQ(Rows(again, "download"), 12000);
    // Rows of one thread keep their order.
    auto r = again.Db().Query("SELECT key FROM oplog WHERE opr='download' AND key<10000 ORDER BY id");
    ASSERT_EQ(r.size(), 3000u);
    for (size_t i = 0; i < r.size(); ++i) ASSERT_EQ(r[i].Int(0), static_cast<int64_t>(i));
}

TEST(OperationLog, AStoreThatDoesNotServeWritesEachRowAtOnce) {
    test::TempDir dir;
    const std::string data = dir.path() + "/data";
    std::string error;
    {
        srv::TStore serving;  // creates the data folder
        ASSERT_TRUE(serving.Open(data, error)) << error;
    }
    srv::TStore admin;
    ASSERT_TRUE(admin.Open(data, error, false)) << error;
    admin.Log(0, 7, "delete (administrator)");
    srv::TStore reader;
    ASSERT_TRUE(reader.Open(data, error, false)) << error;
    EXPECT_EQ(Rows(reader, "delete (administrator)"), 1);
}

}  // namespace
