// A file written whole or not at all: the mode a new one gets, the mode a
// replaced one keeps, a failure at each step leaving the earlier file and
// nothing else, and a file its owner protected left alone (checked as an
// unprivileged user: root may write anything).

#include "io/whole_file.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

std::string scratchFolder() {
    char name[] = "/tmp/korvanel-whole-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    return name;
}

std::string contents(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "(missing)";
    int c;
    while ((c = fgetc(f)) != EOF) text.push_back(static_cast<char>(c));
    fclose(f);
    return text;
}

size_t entries(const std::string& folder) {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.exists();
    return n;
}

mode_t modeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool write(const std::string& path, const std::string& text, const FileCalls& files = systemFileCalls()) {
    char reason[512];
    return writeWholeFile(path.c_str(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), files, reason,
                          sizeof reason);
}

// The step that fails, for the fault table below.
enum class Step { create, write, keepMode, replace };
Step failing;

FILE* createFailing(const char* path) {
    if (failing == Step::create) {
        errno = ENOSPC;
        return nullptr;
    }
    if (failing == Step::write) {
        // The name is taken, as a real create takes it, and every byte fails.
        FILE* made = systemFileCalls().createNew(path);
        if (made != nullptr) fclose(made);
        return fopen("/dev/full", "wb");
    }
    return systemFileCalls().createNew(path);
}
bool keepModeFailing(FILE* made, const char* target) {
    if (failing == Step::keepMode) return errno = EPERM, false;
    return systemFileCalls().keepMode(made, target);
}
bool replaceFailing(const char* from, const char* to) {
    if (failing == Step::replace) return errno = EXDEV, false;
    return systemFileCalls().replace(from, to);
}

}  // namespace

TEST(WholeFile, ANewFileHasTheUmasksModeAndAReplacedOneKeepsItsOwn) {
    const std::string folder = scratchFolder();
    const std::string path = folder + "/cloud.ply";
    const mode_t before = umask(027);
    EXPECT_TRUE(write(path, "first"));
    umask(before);
    EXPECT_EQ(modeOf(path), 0640u);
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    EXPECT_TRUE(write(path, "second, longer"));
    EXPECT_EQ(contents(path), "second, longer");
    EXPECT_EQ(modeOf(path), 0604u);
    EXPECT_EQ(entries(folder), 1u);
    std::filesystem::remove_all(folder);
}

TEST(WholeFile, AFailureAtAnyStepLeavesTheEarlierFileAndNothingElse) {
    const std::string folder = scratchFolder();
    const std::string path = folder + "/cloud.ply";
    ASSERT_TRUE(write(path, "earlier"));
    FileCalls files = systemFileCalls();
    files.createNew = createFailing;
    files.keepMode = keepModeFailing;
    files.replace = replaceFailing;
    for (Step step : {Step::create, Step::write, Step::keepMode, Step::replace}) {
        failing = step;
        EXPECT_FALSE(write(path, "the new text", files)) << static_cast<int>(step);
        EXPECT_EQ(contents(path), "earlier") << static_cast<int>(step);
        EXPECT_EQ(entries(folder), 1u) << static_cast<int>(step);
    }
    std::filesystem::create_directory(folder + "/taken.ply");
    EXPECT_FALSE(write(folder + "/taken.ply", "x"));
    std::filesystem::remove_all(folder);
}

TEST(WholeFile, AFileItsOwnerProtectedIsLeftAlone) {
    const std::string folder = scratchFolder();
    const std::string path = folder + "/protected.ply";
    ASSERT_TRUE(write(path, "keep me"));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // As root nothing is protected: the check runs as an unprivileged user
    // that owns the folder and the file.
    const uid_t nobody = 65534;
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(2);
        _exit(write(path, "replaced") ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(contents(path), "keep me");
    EXPECT_EQ(entries(folder), 1u);
    std::filesystem::remove_all(folder);
}
