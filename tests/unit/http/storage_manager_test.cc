// The gate between writers and reloads from disk.
#include "http/storage_manager.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

HTTPConnection* Conn(int n) {
    // Only the identity of a connection matters to the gate.
    return reinterpret_cast<HTTPConnection*>(static_cast<uintptr_t>(0x1000 * n));
}

TEST(StorageManagerTest, ReloadWaitsForWritersAndWritersWaitForReload) {
    HTTPConnection* a = Conn(1);
    HTTPConnection* b = Conn(2);
    ASSERT_TRUE(StorageManager::RestApiCanContinue(a));
    StorageManager::SignalledHUP();
    // A writer in flight holds the reload back.
    EXPECT_FALSE(StorageManager::SolicitReloadConfig());
    // A new request waits for the reload.
    EXPECT_FALSE(StorageManager::RestApiCanContinue(b));
    EXPECT_TRUE(StorageManager::IsPendingWriter(b));
    StorageManager::RestApiRequestDone(a);
    ASSERT_TRUE(StorageManager::SolicitReloadConfig());
    EXPECT_FALSE(StorageManager::RestApiCanContinue(b));  // still reloading
    EXPECT_TRUE(StorageManager::ConfigReloaded());
    EXPECT_TRUE(StorageManager::RestApiCanContinue(b));
    EXPECT_FALSE(StorageManager::IsPendingWriter(b));
    StorageManager::RestApiRequestDone(b);
}

TEST(StorageManagerTest, SignalDuringReloadAsksForAnother) {
    StorageManager::SignalledHUP();
    ASSERT_TRUE(StorageManager::SolicitReloadConfig());
    StorageManager::SignalledHUP();
    EXPECT_FALSE(StorageManager::ConfigReloaded());
    EXPECT_TRUE(StorageManager::ReadPending());
    ASSERT_TRUE(StorageManager::SolicitReloadConfig());
    EXPECT_TRUE(StorageManager::ConfigReloaded());
    EXPECT_FALSE(StorageManager::ReadPending());
}

TEST(StorageManagerTest, AbandonedWaiterLeavesNoTrace) {
    HTTPConnection* a = Conn(3);
    StorageManager::SignalledHUP();
    EXPECT_FALSE(StorageManager::RestApiCanContinue(a));
    StorageManager::RestApiRequestAbandoned(a);
    EXPECT_FALSE(StorageManager::IsPendingWriter(a));
    ASSERT_TRUE(StorageManager::SolicitReloadConfig());
    EXPECT_TRUE(StorageManager::ConfigReloaded());
}

}  // namespace
}  // namespace vorn
