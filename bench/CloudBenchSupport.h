#pragma once

// What the cloud benchmarks share: a scratch folder removed when the program ends, the
// private server cluster they start and stop, and a fresh cloud of either kind.
#include <filesystem>
#include <memory>
#include <string>

#include "bench/ScratchFolder.h"
#include "platform/cloudkit/CloudConfiguration.h"
#include "platform/cloudkit/testing/PgTestCluster.h"

namespace wv::bench {

enum class Store { Folder, Server };

inline std::filesystem::path freshFolder(const std::string& name) {
    // Each run leaves tens of megabytes otherwise.
    static const ScratchFolder root("wv-cloud-bench");
    static int counter = 0;
    auto folder = root.path() / (name + std::to_string(++counter));
    std::filesystem::create_directories(folder);
    return folder;
}

inline ck::testing::PgTestCluster& cluster() {
    static std::unique_ptr<ck::testing::PgTestCluster> c =
        ck::testing::PgTestCluster::makePrivate();
    return *c;
}

// A fresh, empty cloud of the kind: a folder, or a new database of the cluster.
inline std::string freshCloud(Store store) {
    return store == Store::Folder ? freshFolder("cloud").string() : cluster().freshDatabase();
}

// One installation's configuration over `cloud`, with its data in `folder`.
inline ck::CloudConfiguration configuration(Store store, const std::string& cloud,
                                            const std::filesystem::path& folder) {
    ck::CloudConfiguration config;
    config.supportFolder = folder;
    if (store == Store::Folder) {
        config.folder = cloud;
    } else {
        config.server = cloud;
    }
    config.account = "bench";
    return config;
}

}  // namespace wv::bench
