// DOS file and directory services of the host machine over real files in a temporary
// directory: result codes, devices, DOS names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "machine/host/headless.h"
#include "machine/machine.h"
#include "tests/support/temp_folder.h"

namespace {

class DosFiles : public ::testing::Test {
   protected:
    void SetUp() override {
        mkdir((dir + "/sub").c_str(), 0755);
        put("sub/install.dat", "12345");
        put("locked.txt", "ro");
        chmod((dir + "/locked.txt").c_str(), 0444);
        headless::Options options;
        options.directory = dir;
        headless::reset(options);
    }
    void TearDown() override { (void)!chdir("/"); }
    void put(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    std::string get(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TempFolder temp{"mvk-host"};
    std::string dir = temp.string();
};

TEST_F(DosFiles, ResultCodes) {
    struct Case {
        const char* what;
        uint16_t (*call)();
        uint16_t code;
    } cases[] = {
        {"open missing file",
         [] {
             uint16_t h;
             return dos_open("none.txt", open_read, &h);
         },
         2},
        {"open in missing directory",
         [] {
             uint16_t h;
             return dos_open("nodir\\x.txt", open_read, &h);
         },
         3},
        {"open through a file as directory",
         [] {
             uint16_t h;
             return dos_open("locked.txt\\x", open_read, &h);
         },
         3},
        {"open a directory",
         [] {
             uint16_t h;
             return dos_open("SUB", open_read, &h);
         },
         5},
        {"open read-only file for write",
         [] {
             uint16_t h;
             return dos_open("locked.txt", open_write, &h);
         },
         5},
        {"open read-only file for read-write",
         [] {
             uint16_t h;
             return dos_open("LOCKED.TXT", open_read_write, &h);
         },
         5},
        {"open read-only file for read",
         [] {
             uint16_t h;
             return dos_open("locked.txt", open_read, &h);
         },
         0},
        {"bad access mode",
         [] {
             uint16_t h;
             return dos_open("locked.txt", 3, &h);
         },
         12},
        {"open on another drive",
         [] {
             uint16_t h;
             return dos_open("D:\\X", open_read, &h);
         },
         15},
        {"create over a read-only file",
         [] {
             uint16_t h;
             return dos_create("locked.txt", 0, &h);
         },
         5},
        {"create in missing directory",
         [] {
             uint16_t h;
             return dos_create("nodir\\new.txt", 0, &h);
         },
         3},
        {"make existing directory", [] { return dos_make_dir("sub"); }, 5},
        {"make existing directory in other case", [] { return dos_make_dir("SUB"); }, 5},
        {"make directory under missing parent", [] { return dos_make_dir("a\\b"); }, 3},
        {"change to missing directory", [] { return dos_change_dir("nowhere"); }, 3},
        {"close a handle never opened", [] { return dos_close(17); }, 6},
        {"close a handle out of range", [] { return dos_close(200); }, 6},
        {"duplicate onto a handle out of range", [] { return dos_force_duplicate(1, 20); }, 6},
        {"current directory of drive A:",
         [] {
             char p[64];
             return dos_get_current_dir(1, p, sizeof p);
         },
         15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.code);
    }
}

TEST_F(DosFiles, NamesAreMatchedWithoutCaseAndBackslashesSeparate) {
    uint16_t h;
    ASSERT_EQ(dos_open("SUB\\INSTALL.DAT", open_read, &h), 0);
    char buffer[8] = {};
    uint16_t done;
    EXPECT_EQ(dos_read(h, buffer, 8, &done), 0);
    EXPECT_EQ(done, 5);
    EXPECT_STREQ(buffer, "12345");
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(dos_close(h), 6);

    // C: is the root of the file system; the directory's own case is found too.
    std::string upper = "C:" + dir + "/Sub/Install.Dat";
    for (char& c : upper) c = c == '/' ? '\\' : c;
    ASSERT_EQ(dos_open(upper.c_str(), open_read, &h), 0);
    dos_close(h);

    // A new name is created as given, and then found in any case.
    ASSERT_EQ(dos_create("sub\\New.Txt", 0, &h), 0);
    EXPECT_EQ(dos_write(h, "abc", 3, &done), 0);
    dos_close(h);
    EXPECT_EQ(get("sub/New.Txt"), "abc");
    EXPECT_EQ(dos_open("SUB\\NEW.TXT", open_read, &h), 0);
    dos_close(h);
}

TEST_F(DosFiles, DevicesNulAndCon) {
    uint16_t done;
    for (const char* name : {"NUL", "nul", "nul.txt", "C:nul"}) {
        SCOPED_TRACE(name);
        uint16_t h;
        ASSERT_EQ(dos_create(name, 0, &h), 0);
        EXPECT_EQ(dos_write(h, "gone", 4, &done), 0);
        EXPECT_EQ(done, 4);
        char c;
        EXPECT_EQ(dos_read(h, &c, 1, &done), 0);
        EXPECT_EQ(done, 0);
        dos_close(h);
    }
    EXPECT_NE(access((dir + "/nul.txt").c_str(), F_OK), 0);
    uint16_t h;
    // Inside a folder the name is a file of that folder, as the host has it.
    EXPECT_EQ(dos_create("C:\\NOWHERE\\NUL", 0, &h), 3);
    ASSERT_EQ(dos_create("sub\\Nul", 0, &h), 0);
    dos_close(h);
    EXPECT_EQ(access((dir + "/sub/Nul").c_str(), F_OK), 0);

    // CON draws through the teletype at the BIOS cursor.
    uint16_t con;
    ASSERT_EQ(dos_open("con", open_write, &con), 0);
    bios_set_cursor_position(3, 78);
    EXPECT_EQ(dos_write(con, "xyz", 3, &done), 0);
    headless::Result r = headless::snapshot();
    EXPECT_EQ(r.row_text(3).substr(78), "xy");
    EXPECT_EQ(r.row_text(4).substr(0, 1), "z");
    EXPECT_EQ(r.stdout_bytes, "xyz");
    dos_close(con);
}

TEST_F(DosFiles, ReadWriteSeekAndTheCutAtZeroBytes) {
    uint16_t h, done;
    uint32_t position;
    ASSERT_EQ(dos_create("data.bin", 0, &h), 0);
    EXPECT_EQ(dos_write(h, "0123456789", 10, &done), 0);
    EXPECT_EQ(dos_seek(h, -4, 2, &position), 0);
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(dos_write(h, "", 0, &done), 0);  // cuts the file here
    EXPECT_EQ(dos_seek(h, 0, 2, &position), 0);
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(dos_seek(h, 0, 3, &position), 1);
    dos_close(h);
    EXPECT_EQ(get("data.bin"), "012345");

    ASSERT_EQ(dos_open("data.bin", open_read, &h), 0);
    EXPECT_EQ(dos_write(h, "x", 1, &done), 5);
    dos_close(h);
    ASSERT_EQ(dos_open("data.bin", open_write, &h), 0);
    char c;
    EXPECT_EQ(dos_read(h, &c, 1, &done), 5);
    dos_close(h);

    // Handles are given out lowest first after the five of DOS.
    ASSERT_EQ(dos_open("data.bin", open_read, &h), 0);
    EXPECT_EQ(h, 5);
    dos_close(h);
}

TEST_F(DosFiles, DirectoriesAndDrive) {
    EXPECT_EQ(dos_get_drive(), 2);
    dos_set_drive(3);  // D: does not exist
    EXPECT_EQ(dos_get_drive(), 2);

    char path[256];
    ASSERT_EQ(dos_get_current_dir(0, path, sizeof path), 0);
    std::string expected = dir.substr(1);
    for (char& c : expected) c = c == '/' ? '\\' : c;
    EXPECT_EQ(std::string(path), expected);

    EXPECT_EQ(dos_make_dir("Made"), 0);
    EXPECT_EQ(dos_change_dir("MADE"), 0);
    ASSERT_EQ(dos_get_current_dir(3, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), expected + "\\Made");
    EXPECT_EQ(dos_change_dir(".."), 0);
    EXPECT_EQ(dos_change_dir("C:\\"), 0);
    ASSERT_EQ(dos_get_current_dir(0, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), "");
    EXPECT_EQ(dos_change_dir(dir.c_str()), 0);
}

// The current directory is given whole up to the buffer, never cut; a folder name holding a
// backslash cannot be given at all, since it would come back as two names.
TEST_F(DosFiles, CurrentDirectoryThatDoesNotFitIsRefusedNotCut) {
    char path[256];
    ASSERT_EQ(dos_get_current_dir(0, path, sizeof path), 0);
    const size_t here = std::strlen(path);
    ASSERT_LT(here + 20, 200u) << "the temporary folder's path is long already";
    // A folder whose path, without the leading slash, is exactly 200 characters.
    std::string name(200 - here - 1, 'p');
    ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0);
    ASSERT_EQ(chdir((dir + "/" + name).c_str()), 0);
    EXPECT_EQ(dos_get_current_dir(0, path, 201), 0);
    EXPECT_EQ(std::strlen(path), 200u);
    EXPECT_EQ(dos_get_current_dir(0, path, 200), dos_path_does_not_fit);
    EXPECT_EQ(std::string(path), "");

    ASSERT_EQ(mkdir((dir + "/a\\b").c_str(), 0755), 0);
    ASSERT_EQ(chdir((dir + "/a\\b").c_str()), 0);
    EXPECT_EQ(dos_get_current_dir(0, path, sizeof path), dos_path_does_not_fit);
}

// Device names are folders where a release or a destination lies in one of that name.
TEST_F(DosFiles, FoldersNamedLikeDevicesAreFolders) {
    for (const std::string folder : {"con", "NUL.OLD", "aux"}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(dos_make_dir(folder.c_str()), 0);
        ASSERT_EQ(dos_change_dir(folder.c_str()), 0);
        char path[256];
        ASSERT_EQ(dos_get_current_dir(0, path, sizeof path), 0);
        uint16_t h;
        ASSERT_EQ(dos_create("x.txt", 0, &h), 0);
        dos_close(h);
        EXPECT_EQ(dos_change_dir(".."), 0);
        EXPECT_EQ(dos_change_dir((std::string("C:\\") + path).c_str()), 0);
        ASSERT_EQ(dos_open("X.TXT", open_read, &h), 0);
        dos_close(h);
        EXPECT_EQ(get(folder + "/x.txt"), "");
        EXPECT_EQ(dos_change_dir(dir.c_str()), 0);
    }
}

// Names are code page 437 to the program and UTF-8 on the host's disk, both ways.
TEST_F(DosFiles, NamesAreUtf8OnTheHost) {
    ASSERT_EQ(dos_make_dir("Caf\x82"), 0);
    EXPECT_EQ(access((dir + "/Caf\xC3\xA9").c_str(), F_OK), 0);
    uint16_t h, done;
    ASSERT_EQ(dos_create("CAF\x82\\\x84\xE1.txt", 0, &h), 0);
    EXPECT_EQ(dos_write(h, "x", 1, &done), 0);
    dos_close(h);
    EXPECT_EQ(get("Caf\xC3\xA9/\xC3\xA4\xC3\x9F.txt"), "x");
    ASSERT_EQ(dos_change_dir("caf\x82"), 0);
    char path[256];
    ASSERT_EQ(dos_get_current_dir(0, path, sizeof path), 0);
    std::string expected = dir.substr(1) + "/Caf\x82";
    for (char& c : expected) c = c == '/' ? '\\' : c;
    EXPECT_EQ(std::string(path), expected);
    EXPECT_EQ(dos_change_dir(dir.c_str()), 0);

    // A folder whose name code page 437 cannot write is not given as some other name.
    for (const char* name : {"\xE2\x82\xAC", "\xE2\x99\xA5", "bad\xFF"}) {
        SCOPED_TRACE(name);
        const std::string folder = dir + "/" + name;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        EXPECT_EQ(dos_get_current_dir(0, path, sizeof path), dos_path_does_not_fit);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
}

// A name typed in another case than the folders it names comes back in their own case; what
// does not exist stays as typed.
TEST_F(DosFiles, NamesComeBackAsTheFoldersSpellThem) {
    ASSERT_EQ(mkdir((dir + "/Game").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/Game/Sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/Caf\xC3\xA9").c_str(), 0755), 0);
    const std::string root = "C:" + dir;
    struct Case {
        std::string typed, stored;
    } cases[] = {
        {"GAME/sub", "Game/Sub"},
        {"game\\SUB\\new\\", "Game\\Sub\\new\\"},
        {"./GAME//../game", "./Game//../Game"},
        {"missing/GAME", "missing/GAME"},
        {"CAF\x82", "Caf\x82"},
        {root + "/GAME", root + "/Game"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        char out[256];
        ASSERT_EQ(dos_name_as_stored(c.typed.c_str(), out, sizeof out), 0);
        EXPECT_EQ(std::string(out), c.stored);
    }
    char small[8];
    EXPECT_EQ(dos_name_as_stored("game/sub", small, sizeof small), dos_path_does_not_fit);
    EXPECT_EQ(dos_name_as_stored("game/su", small, sizeof small), 0);
    EXPECT_STREQ(small, "Game/su");
}

// A FIFO, a character device or a socket is no file: opening or creating one fails with
// "access denied" at once, where a plain open of a FIFO would wait for a writer for ever.
TEST_F(DosFiles, NonRegularFilesAreRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo((dir + "/pipe.nfo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.lst").c_str()), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir + "/sock.dat";
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const char* name : {"pipe.nfo", "PIPE.NFO", "zero.lst", "sock.dat"}) {
        SCOPED_TRACE(name);
        uint16_t h = 99;
        for (uint8_t mode : {open_read, open_write, open_read_write})
            EXPECT_EQ(dos_open(name, mode, &h), 5);
        EXPECT_EQ(dos_create(name, 0, &h), 5);
        EXPECT_EQ(h, 99);
    }
    close(sock);
    // The FIFO is still there, unopened and untouched.
    struct stat st;
    ASSERT_EQ(lstat((dir + "/pipe.nfo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
