#include "platform/folder_lock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sys/stat.h>

namespace telvora {
namespace {

// Each lock stands for a copy of the program: the system tells them apart by their open file,
// so two in one process are held against each other as two processes are.
TEST(FolderLockTest, OneHolderAtATimeUntilItLetsGo) {
    test::TempDir dir;
    const std::string path = folderLockPath(dir.path(), "prod");
    EXPECT_EQ(path, dir.path() + "/print-cache-prod.lock");

    auto first = std::make_unique<FolderLock>(path);
    FolderLock second(path);
    EXPECT_TRUE(first->tryAcquire());
    EXPECT_TRUE(first->tryAcquire()) << "held already";
    EXPECT_FALSE(second.tryAcquire());
    EXPECT_FALSE(second.held());
    first.reset();
    EXPECT_TRUE(second.tryAcquire());
    EXPECT_TRUE(second.held());
}

// The lock file says nothing, but like every file beside the ledger it is this user's alone.
TEST(FolderLockTest, TheLockFileIsClosedToOtherUsers) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::string environment;
        std::optional<unsigned> leftWithMode;
    };
    const Case cases[] = {
        {"made by this start", "prod", std::nullopt},
        {"left readable by everybody by an older version", "test", 0644},
    };
    for (const Case& c : cases) {
        const std::string path = folderLockPath(dir.path(), c.environment);
        if (c.leftWithMode) {
            test::TempDir::write(path, "");
            ::chmod(path.c_str(), *c.leftWithMode);
        }
        FolderLock lock(path);
        ASSERT_TRUE(lock.tryAcquire()) << c.what;
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << c.what;
        EXPECT_EQ(status.st_mode & 07777, 0600u) << c.what;
    }
}

TEST(FolderLockTest, ALockFileThatCannotBeOpenedIsAnError) {
    test::TempDir dir;
    FolderLock lock(dir.path() + "/missing-folder/print-cache-prod.lock");
    try {
        lock.tryAcquire();
        ADD_FAILURE() << "no error";
    } catch (const FolderLockError& e) {
        EXPECT_NE(std::string(e.what()).find("missing-folder"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace telvora
