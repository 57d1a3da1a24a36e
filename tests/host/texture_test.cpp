/*
 * Tests the host's texture output at three levels: path checks that decide which game folder may
 * be used, a folder object that creates and empties a private texture folder under an allowed
 * root, and the layer above it that writes library images as PNG files named by id and revision.
 * The fixtures build a temporary allowed root holding a user folder, plus a separate folder that
 * the tests check is never touched. Written PNGs are checked three ways: by decoding them with
 * zlib, by hashing their bytes, and by an external python3 script that also checks chunk CRCs.
 * Tests that need a write to fail lower the process file-size limit for one scope.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/draw_lists.h"
#include "host/png_writer.h"
#include "host/texture_files.h"
#include "host/texture_folder.h"
#include "tests/host/host_test_util.h"

namespace avq::host {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Backslashes become slashes and the text must be absolute. A component that is exactly ".." is
// refused, while names that merely contain dots pass. Drive letters and a doubled leading
// separator are refused too.
TEST(TextureFolder, GameFolderText) {
    struct Case {
        const char* text;
        const char* want;  // nullptr: refused
    } cases[] = {
        {"/home/u/BeamNG/", "/home/u/BeamNG/"},
        {"\\home\\u\\BeamNG\\", "/home/u/BeamNG/"},
        {"/a/..b/c../", "/a/..b/c../"},
        {"C:\\Users\\u\\AppData\\", nullptr},
        {"relative/path/", nullptr},
        {"", nullptr},
        {"/home/u/../../etc/", nullptr},
        {"\\home\\u\\..\\x\\", nullptr},
        {"/home/u/..", nullptr},
        {"\\\\server\\share\\", nullptr},
        {"//server/share/", nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        auto got = gameFolderPath(c.text, error);
        if (c.want) {
            ASSERT_TRUE(got) << c.text << ": " << error;
            EXPECT_EQ(*got, c.want);
        } else {
            EXPECT_FALSE(got) << c.text;
            // Each refusal must come with a message.
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(TextureFolder, WithinAndNames) {
    // isWithin compares whole path components: "/home/user2" is not within "/home/u" even though
    // it shares the prefix, and an empty root contains nothing.
    EXPECT_TRUE(isWithin("/home/u", "/home/u"));
    EXPECT_TRUE(isWithin("/home/u/x/y", "/home/u"));
    EXPECT_FALSE(isWithin("/home/user2", "/home/u"));
    EXPECT_FALSE(isWithin("/home", "/home/u"));
    EXPECT_FALSE(isWithin("/home/u", ""));

    // An accepted name is lowercase "tex", a nonempty run of digits, "_", another nonempty run of
    // digits and ".png", with nothing before or after.
    for (const char* name : {"tex1_2.png", "tex12_34567.png", "tex0_0.png"})
        EXPECT_TRUE(isTextureFileName(name)) << name;
    for (const char* name : {"tex_1.png", "tex1_.png", "tex1_2.png.tmp", "Tex1_2.png", "tex1_2.PNG", "tex1-2.png",
                             "texa_1.png", "tex1_2.pngx", "tex1_2png", ".tex1_2.png", "tex1_2_3.png", "x"})
        EXPECT_FALSE(isTextureFileName(name)) << name;
}

// A data folder that the host allows, with a game user folder inside, and a
// folder elsewhere that it must never touch.
struct Folders {
    TempDir allowed, outside;
    // user is the game folder inside the allowed root; texDir is where TextureFolder keeps its
    // files below it.
    std::string user = allowed / "BeamNG";
    // The first root does not exist, so opening must still succeed through the second entry in the
    // list.
    std::vector<std::string> roots{"/nonexistent-home", allowed.path};
    // Only the user folder is created here; temp and the texture folder are left for open to
    // create.
    Folders() { fs::create_directories(user); }
    std::string texDir() const { return user + "/temp/aviqor"; }
};

TEST(TextureFolder, OpensUserOnlyFoldersUnderAnAllowedRoot) {
    Folders f;
    TextureFolder t;
    std::string error;
    // The trailing backslash is accepted, and path() is reported in canonical form with a trailing
    // slash.
    ASSERT_TRUE(t.open(f.user + "\\", f.roots, error)) << error;
    std::string canonicalUser = fs::canonical(f.user).string();
    EXPECT_EQ(t.path(), canonicalUser + "/temp/aviqor/");
    struct stat st;
    ASSERT_EQ(0, stat(f.texDir().c_str(), &st));
    // Only the permission bits are compared: both created folders must be owner-only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(0, stat((f.user + "/temp").c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TextureFolder, RefusedFoldersAreLeftUntouched) {
    Folders f;
    std::string foreign = f.outside / "game";
    fs::create_directories(foreign + "/temp/aviqor");
    test::writeText(foreign + "/temp/aviqor/tex1_2.png", "theirs");
    // A link inside the allowed root that leads outside it.
    fs::create_directory_symlink(foreign, f.allowed / "link");

    // In order: a folder outside every root, a link in the root that leads outside, relative text,
    // text climbing out with "..", and a folder that does not exist.
    for (std::string text : {foreign, f.allowed / "link", std::string("BeamNG/"), f.user + "/../BeamNG",
                             std::string("/nonexistent-folder/x")}) {
        TextureFolder t;
        std::string error;
        EXPECT_FALSE(t.open(text, f.roots, error)) << text;
        EXPECT_FALSE(t.isOpen());
        EXPECT_FALSE(error.empty());
    }
    // The foreign texture file survives, so a refused open deleted nothing.
    EXPECT_TRUE(fs::exists(foreign + "/temp/aviqor/tex1_2.png"));

    // "/" as a root would allow everything: it allows nothing.
    TextureFolder t;
    std::string error;
    EXPECT_FALSE(t.open(f.user, {"/"}, error));
}

// Even with the user folder allowed, a symbolic link standing where the texture folder would be
// makes open fail instead of following it.
TEST(TextureFolder, ASymbolicLinkInPlaceOfTheTextureFolderIsRefused) {
    Folders f;
    fs::create_directories(f.user + "/temp");
    fs::create_directories(f.outside / "elsewhere");
    test::writeText(f.outside / "elsewhere/tex1_2.png", "theirs");
    fs::create_directory_symlink(f.outside / "elsewhere", f.texDir());
    TextureFolder t;
    std::string error;
    EXPECT_FALSE(t.open(f.user, f.roots, error));
    EXPECT_TRUE(fs::exists(f.outside / "elsewhere/tex1_2.png"));
}

TEST(TextureFolder, DeletesOnlyTextureFilesAndNeverThroughLinks) {
    Folders f;
    TextureFolder t;
    std::string error;
    ASSERT_TRUE(t.open(f.user, f.roots, error)) << error;
    std::string d = f.texDir() + "/";
    // Two files carry valid texture names; the other three must not match.
    for (const char* name : {"tex1_2.png", "tex3_4.png", "texture.png", "tex1_2.png.bak", "notes.txt"})
        test::writeText(d + name, "x");
    test::writeText(f.outside / "precious.png", "keep");
    fs::create_symlink(f.outside / "precious.png", d + "tex5_6.png");
    fs::create_directory(d + "tex7_8.png");

    // Three entries go: the two regular texture files and the link tex5_6.png itself. The
    // directory tex7_8.png stays, and the link's target is kept.
    EXPECT_EQ(t.deleteTextures(), 3);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(d)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"texture.png", "tex1_2.png.bak", "notes.txt", "tex7_8.png"}));
    EXPECT_TRUE(fs::exists(f.outside / "precious.png"));
    // removeTexture applies the same name check, so a non-texture name is refused and left on
    // disk.
    EXPECT_FALSE(t.removeTexture("notes.txt"));
    EXPECT_TRUE(fs::exists(d + "notes.txt"));
}

// Files may grow only to `bytes` while it lives: writes past it fail.
struct FileSizeLimit {
    rlimit old{};
    void (*oldHandler)(int);
    explicit FileSizeLimit(rlim_t bytes) {
        // SIGXFSZ is ignored so that going past RLIMIT_FSIZE makes the write fail with an error
        // instead of ending the test process. The destructor restores both the limit and the
        // handler.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit r = old;
        // Only the soft limit is lowered, so the destructor can raise it back.
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
};

std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// writeAtomic reports failure when the file-size limit stops it or when the producer callback
// returns false. In both cases it leaves neither the target file nor any other file behind.
TEST(TextureFolder, AtomicWriteLeavesNothingBehindWhenItFails) {
    Folders f;
    TextureFolder t;
    std::string error;
    ASSERT_TRUE(t.open(f.user, f.roots, error)) << error;
    Bytes data(100000, 7);
    ASSERT_TRUE(t.writeAtomic("tex1_5.png", data.data(), data.size()));
    EXPECT_EQ(fs::file_size(f.texDir() + "/tex1_5.png"), data.size());
    {
        // 4096 bytes is far below the 100000 being written, so this write must fail.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(t.writeAtomic("tex1_6.png", data.data(), data.size()));
    }
    // Only the earlier file remains: no partial tex1_6.png and no leftover under another name.
    EXPECT_EQ(filesIn(f.texDir()), std::set<std::string>{"tex1_5.png"});
    // A writer that gives up part way.
    EXPECT_FALSE(t.writeAtomic("tex1_7.png", [&](const ByteSink& sink) {
        sink(data.data(), 5000);
        return false;
    }));
    EXPECT_EQ(filesIn(f.texDir()), std::set<std::string>{"tex1_5.png"});
}

Bytes image(uint32_t w, uint32_t h, uint8_t seed) {
    // The size is computed in size_t so that w * h * 4 cannot wrap in 32 bits.
    Bytes b(size_t{w} * h * 4);
    // Byte i is (i * 31 + seed) mod 256, so seed 1 gives 1, 32, 63, and so on.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + seed);
    return b;
}

// The RGBA pixels of a PNG this writer produced (zlib as the oracle).
Bytes decodeOwnPng(const std::string& path, uint32_t& w, uint32_t& h) {
    std::ifstream in(path, std::ios::binary);
    Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads a big-endian 32-bit value at a byte offset, as PNG stores it.
    auto be = [&](size_t at) {
        return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    // After the 8-byte signature, the IHDR length and type take 8 bytes, so width sits at 16 and
    // height at 20.
    w = be(16);
    h = be(20);
    // IHDR is 4 + 4 + 13 + 4 = 25 bytes starting at 8, so the next chunk's length is at 33 and its
    // data at 41. Only this one chunk is inflated, so the writer's image data must sit in a single
    // IDAT right after IHDR.
    uint32_t idatLength = be(33);
    // Each row is one filter byte followed by 4 * w pixel bytes.
    Bytes raw(size_t{h} * (1 + 4 * size_t{w}));
    uLongf n = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &n, &png[41], idatLength), Z_OK);
    Bytes rgba;
    // The filter byte of each row is dropped and no filter is undone, so this equals the pixels
    // only when every row uses filter 0.
    for (uint32_t y = 0; y < h; ++y)
        rgba.insert(rgba.end(), raw.begin() + y * (1 + 4 * w) + 1, raw.begin() + (y + 1) * (1 + 4 * w));
    return rgba;
}

struct Textures : Folders {
    test::CapturedLog log;
    // The session base is taken for 1700000000, which textureSessionBase maps to 1.
    TextureFiles files{log.log, textureSessionBase(1700000000)};
    // Opens the user folder through files, failing the current test on refusal, and returns the
    // error text.
    std::string hello() {
        std::string error;
        EXPECT_TRUE(files.hello(user, roots, error)) << error;
        return error;
    }
    std::string file(uint32_t id, uint32_t rev) const { return texDir() + "/" + textureFileName(id, rev); }
};

TEST(TextureFiles, SessionBaseAndNames) {
    // From these cases, 1700000123 gives 123 * 1000 + 1 = 123001, and inputs 60 apart give
    // different bases.
    EXPECT_EQ(textureSessionBase(1700000000), 0u * 1000 + 1);
    EXPECT_EQ(textureSessionBase(1700000123), 123u * 1000 + 1);
    EXPECT_NE(textureSessionBase(1700000000), textureSessionBase(1700000060));
    EXPECT_EQ(textureFileName(2, 1002), "tex2_1002.png");
}

// sync returns 0, meaning no file name, in three cases: before any hello, and after hello when the
// image is null or has no pixels.
TEST(TextureFiles, NothingIsWrittenWithoutAFolder) {
    Textures t;
    Bytes px = image(384, 288, 1);
    TextureImage img{384, 288, px.data(), 1};
    EXPECT_EQ(t.files.sync(2, &img), 0u);
    t.hello();
    EXPECT_EQ(t.files.sync(2, nullptr), 0u);
    TextureImage noPixels{384, 288, nullptr, 1};
    EXPECT_EQ(t.files.sync(2, &noPixels), 0u);
}

TEST(TextureFiles, SyncWritesEachRevisionOnceAndHelloStartsOver) {
    Textures t;
    fs::create_directories(t.texDir());
    // A texture file left from before, which hello must remove.
    test::writeText(t.texDir() + "/tex2_99.png", "from an earlier run");
    t.hello();
    EXPECT_FALSE(fs::exists(t.texDir() + "/tex2_99.png"));

    Bytes px = image(384, 288, 1);
    TextureImage img{384, 288, px.data(), 1};
    uint32_t rev = t.files.sync(2, &img);
    // The first library revision is named session() + 1.
    EXPECT_EQ(rev, t.files.session() + 1);
    ASSERT_TRUE(fs::exists(t.file(2, rev)));
    uint32_t w, h;
    EXPECT_EQ(decodeOwnPng(t.file(2, rev), w, h), px);
    EXPECT_EQ(w, 384u);

    // Written once: a file removed behind the host's back is not rewritten.
    fs::remove(t.file(2, rev));
    // sync remembers that library revision 1 of id 2 was written: it returns the same name and
    // does not write again.
    EXPECT_EQ(t.files.sync(2, &img), rev);
    EXPECT_FALSE(fs::exists(t.file(2, rev)));

    // A new library revision is a new file.
    img.revision = 2;
    // A new library revision gets the next number, rev + 1.
    EXPECT_EQ(t.files.sync(2, &img), rev + 1);
    EXPECT_TRUE(fs::exists(t.file(2, rev + 1)));

    // The next hello removes it and writes again.
    t.hello();
    EXPECT_TRUE(filesIn(t.texDir()).empty());
    // hello empties the folder but keeps the name for id 2, so the same library revision is
    // written again as rev + 1.
    EXPECT_EQ(t.files.sync(2, &img), rev + 1);
    EXPECT_TRUE(fs::exists(t.file(2, rev + 1)));
}

// A 256-pixel-wide image is written 257 wide: the first 256 columns of each row are the image's
// own pixels, and the extra last column is zero.
TEST(TextureFiles, PowerOfTwoWidthIsWrittenOneColumnWider) {
    Textures t;
    t.hello();
    Bytes px = image(256, 3, 2);
    TextureImage img{256, 3, px.data(), 4};
    uint32_t rev = t.files.sync(1, &img);
    uint32_t w, h;
    Bytes got = decodeOwnPng(t.file(1, rev), w, h);
    ASSERT_EQ(w, 257u);
    ASSERT_EQ(h, 3u);
    for (uint32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(0, std::memcmp(&got[y * 257 * 4], &px[y * 256 * 4], 256 * 4));
        // The padding pixel of row y spans bytes (y * 257 + 256) * 4 up to (y * 257 + 257) * 4;
        // for y = 1 that is 2052 to 2056.
        EXPECT_EQ(Bytes(&got[(y * 257 + 256) * 4], &got[(y * 257 + 257) * 4]), Bytes(4, 0));
    }
}

// A failed write still hands out its name, leaves written() false, and logs an "E cannot write"
// line with the canonical path. The next sync of the same image tries again and succeeds under the
// same name.
TEST(TextureFiles, AFailedWriteIsLoggedAndTriedAgain) {
    Textures t;
    t.hello();
    Bytes px = image(384, 288, 3);
    TextureImage img{384, 288, px.data(), 1};
    uint32_t rev;
    {
        FileSizeLimit limit(4096);
        rev = t.files.sync(2, &img);
    }
    EXPECT_EQ(rev, t.files.session() + 1);  // named even though the file is missing
    EXPECT_FALSE(t.files.written(2));
    EXPECT_TRUE(filesIn(t.texDir()).empty());
    EXPECT_NE(t.log.text().find("E cannot write " + fs::canonical(t.texDir()).string() + "/tex2_"), std::string::npos);
    EXPECT_EQ(t.files.sync(2, &img), rev);
    EXPECT_TRUE(fs::exists(t.file(2, rev)));
    EXPECT_TRUE(t.files.written(2));
}

// A refused hello drops the folder opened before it, reports "refused", and deletes nothing in the
// foreign folder. Later syncs return 0 and write nowhere.
TEST(TextureFiles, ARefusedHelloLeavesNoFolderAndTouchesNothing) {
    Textures t;
    t.hello();
    std::string foreign = t.outside / "game";
    fs::create_directories(foreign + "/temp/aviqor");
    test::writeText(foreign + "/temp/aviqor/tex2_1.png", "theirs");
    std::string error;
    EXPECT_FALSE(t.files.hello(foreign + "/", t.roots, error));
    EXPECT_NE(error.find("refused"), std::string::npos);
    EXPECT_FALSE(t.files.hasFolder());
    Bytes px = image(384, 288, 1);
    TextureImage img{384, 288, px.data(), 1};
    EXPECT_EQ(t.files.sync(2, &img), 0u);
    EXPECT_EQ(filesIn(foreign + "/temp/aviqor"), std::set<std::string>{"tex2_1.png"});
    EXPECT_TRUE(filesIn(t.texDir()).empty());
}

TEST(TextureFiles, ReplacingDeletesTheSupersededFile) {
    Textures t;
    t.hello();
    Bytes px = image(48, 16, 4);
    // With the last argument true, writing a new revision deletes the file of the previous
    // revision of the same id.
    ASSERT_TRUE(t.files.write(3, 501, px.data(), 48, 16, true));
    ASSERT_TRUE(t.files.write(3, 502, px.data(), 48, 16, true));
    EXPECT_EQ(filesIn(t.texDir()), std::set<std::string>{"tex3_502.png"});
    // Without that argument, the older file for id 1 stays next to the new one.
    ASSERT_TRUE(t.files.write(1, 7, px.data(), 48, 16));
    ASSERT_TRUE(t.files.write(1, 8, px.data(), 48, 16));
    EXPECT_TRUE(fs::exists(t.file(1, 7)));
}

// FNV-1a of a file's bytes.
uint64_t digestOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint64_t h = 0xcbf29ce484222325u;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
        h = (h ^ static_cast<uint8_t>(*it)) * 0x100000001b3u;
    return h;
}

// Glyph atlases of a random sheet as their files: the digests were taken when
// the atlas was built whole and copied through whole-file buffers, so the
// files written row by row must keep their bytes. The 256-pixel atlas is
// widened by a column; the 1456 x 2048 one is the atlas of a 3840 x 2160
// display.
TEST(TextureFiles, GlyphAtlasFilesKeepTheirBytes) {
    Textures t;
    t.hello();
    // The fixed seed makes the sheet the same on every run, which the stored digests depend on.
    std::mt19937 rng(17);
    Bytes sheet(384 * 288 * 4);
    for (uint8_t& b : sheet) b = static_cast<uint8_t>(rng());
    struct Case {
        int gw, gh, style;
        uint64_t digest;
    } cases[] = {
        {12, 18, 1, 0x7551a6f6ca732ba9u},
        {16, 18, 0, 0x8bb39fdaa0300326u},
        {91, 128, 0, 0x6c620e0b55e40427u},
    };
    uint32_t revision = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gw << "x" << c.gh << " style " << c.style);
        // Each atlas is 16 by 16 glyphs of gw x gh pixels: 12 x 18 gives 192 x 288, 16 x 18 gives
        // 256 x 288 (the widened one), and 91 x 128 gives 1456 x 2048. Revisions count up from
        // 501.
        ASSERT_TRUE(t.files.writeRows(3, ++revision, 16 * c.gw, 16 * c.gh,
                                      glyphAtlasRows({sheet.data(), 384, 288}, c.gw, c.gh, c.style), true));
        EXPECT_EQ(digestOfFile(t.file(3, revision)), c.digest);
    }
}

// An independent decoder: the script walks every chunk and checks its CRC, checks the first two
// zlib bytes, requires filter 0 on every row, and compares the pixels with pixels.bin. The test
// passes only if it prints exactly "ok" and exits with 0.
TEST(TextureFiles, PythonZlibDecodesTheFile) {
    Textures t;
    t.hello();
    Bytes px = image(100, 200, 5);
    ASSERT_TRUE(t.files.write(2, 77, px.data(), 100, 200));
    std::string pixels = t.allowed / "pixels.bin";
    test::writeText(pixels, std::string(px.begin(), px.end()));
    std::string script = t.allowed / "check.py";
    test::writeText(script, R"(import struct, sys, zlib
png = open(sys.argv[1], 'rb').read()
assert png[:8] == b'\x89PNG\r\n\x1a\n'
at, idat = 8, b''
while at < len(png):
    n, kind = struct.unpack('>I4s', png[at:at + 8])
    data = png[at + 8:at + 8 + n]
    assert struct.unpack('>I', png[at + 8 + n:at + 12 + n])[0] == zlib.crc32(kind + data)
    if kind == b'IHDR':
        w, h = struct.unpack('>II', data[:8])
    if kind == b'IDAT':
        idat += data
    at += 12 + n
assert idat[:2] == b'\x78\x01'
raw = zlib.decompress(idat)
rows = [raw[y * (1 + 4 * w):(y + 1) * (1 + 4 * w)] for y in range(h)]
assert all(r[0] == 0 for r in rows)
assert b''.join(r[1:] for r in rows) == open(sys.argv[2], 'rb').read()
print('ok')
)");
    // stderr is merged into the pipe, so a failing assertion's traceback appears in the failure
    // message.
    std::string cmd = "/usr/bin/python3 " + script + " " + t.file(2, 77) + " " + pixels + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char out[4096] = {};
    // At most 4095 bytes are read, which leaves room for the terminator.
    size_t n = fread(out, 1, sizeof out - 1, p);
    out[n] = 0;
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_STREQ(out, "ok\n");
}

}  // namespace
}  // namespace avq::host
