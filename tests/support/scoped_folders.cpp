/*
 * Gives a whole test program its own folder tree. use_private_folders hands googletest an
 * environment whose SetUp makes the tree, points the variables at it and fills g_folders, and
 * whose TearDown puts the variables back and deletes the tree. The paths from private_folders are
 * empty until SetUp has run.
 */
#include "support/scoped_folders.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace korvane::testing {
namespace {

PrivateFolders g_folders;

class PrivateFoldersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The temporary folder is looked up before TMPDIR changes below, so the root lies in the one
    // the program was started with.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-folders-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    g_folders.root = pattern;
    const auto set = [this](const char* name, const std::filesystem::path& value) {
      std::filesystem::create_directories(value);
      env_.set(name, value);
    };
    set("HOME", g_folders.root / "home");
    set("XDG_CONFIG_HOME", g_folders.root / "config");
    set("XDG_DATA_HOME", g_folders.root / "data");
    set("XDG_CACHE_HOME", g_folders.root / "cache");
    set("XDG_STATE_HOME", g_folders.root / "state");
    set("TMPDIR", g_folders.root / "tmp");
    // The base folders exist by now, but these four and the marker are only named, not created.
    g_folders.config = g_folders.root / "config" / "Korvane";
    g_folders.data = g_folders.root / "data" / "Korvane";
    g_folders.cache = g_folders.root / "cache" / "Korvane";
    g_folders.state = g_folders.root / "state" / "Korvane";
    g_folders.marker = g_folders.root / "data" / "de.talvik.korvane";
    g_folders.tmp = g_folders.root / "tmp";
  }
  void TearDown() override {
    env_.restore();
    std::error_code ec;
    std::filesystem::remove_all(g_folders.root, ec);
  }

 private:
  ScopedEnv env_;
};

}  // namespace

bool use_private_folders() {
  // The static local runs its initializer once, so repeated calls cannot register a second
  // environment. googletest owns the object and deletes it.
  static const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new PrivateFoldersEnvironment);
    return true;
  }();
  return registered;
}

const PrivateFolders& private_folders() { return g_folders; }

}  // namespace korvane::testing
