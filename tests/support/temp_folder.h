// A fresh folder under the system's temporary directory for one test or one run, removed
// with everything in it when the fixture goes, entries a test made read-only included.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

class TempFolder {
   public:
    // The folder's name starts with `prefix`, so a left-over one shows whose it is.
    explicit TempFolder(const std::string& prefix = "mvk") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder from " + pattern);
        path_ = pattern;
    }
    ~TempFolder() {
        if (keep_) return;
        make_removable(path_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Leaves the folder in place for a look after the run.
    void keep() { keep_ = true; }

    void write(const std::string& name, const std::string& bytes, bool executable = false) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        if (executable) chmod((path_ / name).c_str(), 0755);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

   private:
    // remove_all stops at a folder it may not list or change; links are not followed.
    static void make_removable(const std::filesystem::path& p) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(p, ec);
        if (ec || std::filesystem::is_symlink(status)) return;
        std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        if (!std::filesystem::is_directory(status)) return;
        for (const auto& entry : std::filesystem::directory_iterator(p, ec))
            make_removable(entry.path());
    }

    std::filesystem::path path_;
    bool keep_ = false;
};
