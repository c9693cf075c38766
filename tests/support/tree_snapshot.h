// Everything under a folder that a run could have touched (names, types, modes, times and
// bytes), so that a test can show a run changed nothing but what it was meant to.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace tree_snapshot {

struct Entry {
    std::filesystem::file_type type;
    unsigned mode;
    long long mtime_ns;
    std::string bytes;
    bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;  // by path relative to the root

// Links are not followed and only regular files are read: a FIFO is never opened.
inline Tree take(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        Entry entry{e.symlink_status().type(), static_cast<unsigned>(st.st_mode),
                    st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec, ""};
        if (entry.type == fs::file_type::regular) {
            std::ifstream in(e.path(), std::ios::binary);
            entry.bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        tree[fs::relative(e.path(), root).string()] = entry;
    }
    return tree;
}

inline std::string describe(const Tree& before, const Tree& after) {
    std::string d;
    for (const auto& [name, entry] : after) {
        auto it = before.find(name);
        if (it == before.end())
            d += "  new: " + name + "\n";
        else if (!(it->second == entry))
            d += "  changed: " + name + "\n";
    }
    for (const auto& [name, entry] : before)
        if (!after.count(name)) d += "  gone: " + name + "\n";
    return d;
}

// `after` without the new empty directory `made` (relative to the root) and without the
// change of its parent's time that making it is. False if `made` is there but not empty.
inline bool forget_made_directory(Tree& after, const Tree& before,
                                  const std::filesystem::path& root, const std::string& made) {
    namespace fs = std::filesystem;
    if (before.count(made) || !after.count(made)) return true;
    if (after[made].type != fs::file_type::directory || !fs::is_empty(root / made)) return false;
    after.erase(made);
    const std::string made_in = fs::path(made).parent_path().string();
    if (made_in.empty()) return true;
    if (after.count(made_in) && before.count(made_in))
        after[made_in].mtime_ns = before.at(made_in).mtime_ns;
    return true;
}

}  // namespace tree_snapshot
