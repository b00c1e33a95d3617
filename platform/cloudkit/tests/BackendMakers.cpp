/*
 * Makes the two backend makers the contract suite is run against: a SQLite file in a folder and a
 * database in the shared PostgreSQL test cluster. Within each maker, the string freshStore returns
 * is the same one connect, execute, replace and configure receive. For the folder maker it is the
 * path of the database file; for the server maker it is a connection string that ends with its
 * dbname=. The test fixture calls freshStore once per test and then connects as often as it needs.
 */
#include "platform/cloudkit/tests/BackendMakers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/cloudkit/FolderBackend.h"
#include "platform/cloudkit/postgres/PgBackend.h"
#include "platform/cloudkit/testing/PgTestCluster.h"
#include "platform/cloudkit/tests/CloudTestSupport.h"
#include "platform/foundation/Log.h"

// The tests link the server module instead of opening it, so nothing hands the module's own
// copy of the log the program's writer, as opening it does (see Module::open): its lines would
// reach the terminal and never a test's capture.
extern "C" void wovanu_module_attach(void (*write)(wv::LogChannel, std::string_view));

namespace wv::ck::testing {

std::vector<BackendMaker> backendMakers() {
    BackendMaker folder;
    folder.name = "Folder";
    folder.freshStore = [](const std::filesystem::path& scratch) {
        std::filesystem::create_directories(scratch / "cloud");
        return FolderBackend::fileInFolder(scratch / "cloud", kContainer).string();
    };
    folder.connect = [](const std::string& store) -> std::unique_ptr<Backend> {
        return std::make_unique<FolderBackend>(store, kContainer);
    };
    folder.execute = [](const std::string& store, const std::string& sql) {
        sqlite3* db = nullptr;
        // A connection of its own, opened and closed around each statement, so the store is edited
        // outside any backend's connection.
        ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    };
    folder.replace = [connect = folder.connect](const std::string& store) {
        // Removes the database file together with SQLite's -wal and -shm side files, so no pages
        // of the old container come back. create() on a new connection then makes the empty
        // container; it returns an error, so false means it succeeded.
        for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(store + end);
        ASSERT_FALSE(connect(store)->create());
    };
    folder.configure = [](CloudConfiguration& configuration, const std::string& store) {
        configuration.folder = std::filesystem::path(store).parent_path();
        configuration.containerIdentifier = kContainer;
    };

    BackendMaker server;
    server.name = "PostgreSQL";
    // The store is a fresh database of the run's cluster, named by its connection string.
    server.freshStore = [](const std::filesystem::path&) {
        return PgTestCluster::shared().freshDatabase();
    };
    server.connect = [](const std::string& store) -> std::unique_ptr<Backend> {
        // The static is initialised once per process, so the log writer is attached before the
        // first server backend is made and never again.
        static const bool attached = (wovanu_module_attach(&Log::write), true);
        (void)attached;
        return std::make_unique<PgBackend>(store, kContainer);
    };
    server.execute = [](const std::string& store, const std::string& sql) {
        // The database name is everything after the last "dbname=" (7 characters), which works
        // because connectionString puts dbname last: "host=/tmp/x port=5432 user=wovanu
        // dbname=wvt_12_3" gives wvt_12_3.
        const std::string database = store.substr(store.rfind("dbname=") + 7);
        // Unlike the folder maker, psql's output is not checked here, so a failed statement shows
        // only in what the test sees afterwards.
        PgTestCluster::shared().psql(database, sql);
    };
    server.replace = [connect = server.connect](const std::string& store) {
        const std::string database = store.substr(store.rfind("dbname=") + 7);
        auto& cluster = PgTestCluster::shared();
        // WITH (FORCE) ends the sessions still connected to the database. psql prints nothing on
        // success, so empty output means the statement succeeded.
        EXPECT_EQ(cluster.psql("postgres", "DROP DATABASE " + database + " WITH (FORCE)"), "");
        EXPECT_EQ(cluster.psql("postgres", "CREATE DATABASE " + database), "");
        ASSERT_FALSE(connect(store)->create());
    };
    server.configure = [](CloudConfiguration& configuration, const std::string& store) {
        configuration.server = store;
        configuration.containerIdentifier = kContainer;
    };
    // The order here is the order of the instantiated tests, and each maker's name becomes the
    // suffix of its test names.
    return {folder, server};
}

}  // namespace wv::ck::testing
