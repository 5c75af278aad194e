/*
 * Exercises the integer INI store from both ends: the text it formats and the text it parses, in
 * memory and through real files. The tests without a fixture go through Parsed and Lookup, which
 * build a new store from a string, so no case sees what another left behind. The fixture tests
 * write and read in a directory of their own, which is made before and removed after each test.
 * Return codes follow one pattern: a lookup gives 1 for a value, 0 for nothing there and a
 * negative number for an error, while puts and writes give 0 on success.
 */
#include "params/inifile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives each test an empty directory and raw access to its files, so that file contents can be set
// up and compared without going through the store under test.
class IniFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name holds the test's own name, so tests of this fixture do not share a directory.
        dir = fs::temp_directory_path() /
              ("drav-ini-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Seed and test name can both come back in a later run, so what an aborted run left behind
        // has to go first; FileCount relies on an empty start.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // Writable again first: Windows deletes no read-only file.
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        // An entry gets its permissions before the iterator steps on, because a directory without
        // them could not be entered next. The error_code forms are used throughout so that
        // cleaning up does not throw.
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // Kept apart from ec, which the loop condition tests: one entry that cannot be changed
            // must not end the walk.
            std::error_code each;
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, each);
        }
        fs::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void WriteRaw(const std::string& name, const std::string& bytes) const
    {
        // The stream is a temporary and closes at the end of the statement, so the bytes are in
        // the file on return. Binary mode keeps line ends as given.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string ReadRaw(const std::string& name) const
    {
        // Binary again, so that CR LF can be compared byte for byte. A missing file reads as an
        // empty string, just like an empty one.
        std::ifstream in(Path(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Counts the direct entries of the directory, subdirectories included, but not what lies
    // inside them.
    int FileCount() const
    {
        return static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    fs::path dir;
};

IniHandle Parsed(std::string_view text)
{
    IniHandle ini = Ini_New(0);
    IniParse(*ini, text);
    return ini;
}

// Result of looking up section/tag in the parse of text; value starts at -777.
std::pair<int, int32_t> Lookup(std::string_view text, std::string_view section, std::string_view tag)
{
    IniHandle ini = Parsed(text);
    // No case expects -777 as a real value, so getting it back shows that the lookup left the
    // caller's variable alone.
    int32_t v = -777;
    const int rc = Ini_GetInt(ini.get(), section, tag, v);
    return {rc, v};
}

} // namespace

TEST(IniFormat, WritesHeadersItemsCrLfAndEmptyLineAfterEachSectionInPutOrder)
{
    IniHandle ini = Ini_New(0);
    ASSERT_TRUE(ini);
    EXPECT_EQ(Ini_PutInt(ini.get(), "PARA0", "Power", 500), 0);
    EXPECT_EQ(Ini_PutInt(ini.get(), "PARA1", "um-Offset", -1), 0);
    // Goes back to a section that already exists: the item joins PARA0 instead of opening a second
    // one at the end.
    EXPECT_EQ(Ini_PutInt(ini.get(), "PARA0", "Power-Mode", 1), 0);
    // The trailing blank of the tag is kept in the output, hence two blanks before the equals
    // sign.
    EXPECT_EQ(Ini_PutInt(ini.get(), "APPLICATION", "Panel width ", 780), 0);
    EXPECT_EQ(IniFormat(*ini), "[PARA0]\r\nPower = 500\r\nPower-Mode = 1\r\n\r\n"
                               "[PARA1]\r\num-Offset = -1\r\n\r\n"
                               "[APPLICATION]\r\nPanel width  = 780\r\n\r\n");
}

TEST(IniFormat, PutReplacesEveryEqualTagInPlaceOfTheFirst)
{
    IniHandle ini = Parsed("[A]\r\nx = 1\r\ny = 2\r\n X = 3\r\n[A]\r\nx = 4\r\n");
    // Names match without regard to case and outer blanks, so "x " replaces both "x" and " X" of
    // the first section. The new item takes the first one's place with the spelling of the put, y
    // keeps its position, and the second [A] is not touched.
    EXPECT_EQ(Ini_PutInt(ini.get(), "a ", "x ", 9), 0);
    EXPECT_EQ(IniFormat(*ini), "[A]\r\nx  = 9\r\ny = 2\r\n\r\n[A]\r\nx = 4\r\n\r\n");
}

TEST(IniFormat, SortFlagKeepsSectionsAndItemsOrderedByName)
{
    // The order ignores case: by plain byte values "Zeta" would come before "alpha". "B" finds the
    // section "b", which keeps its first spelling.
    IniHandle ini = Ini_New(1);
    Ini_PutInt(ini.get(), "b", "Zeta", 1);
    Ini_PutInt(ini.get(), "B", "alpha", 2);
    Ini_PutInt(ini.get(), "a", "x", 3);
    EXPECT_EQ(IniFormat(*ini), "[a]\r\nx = 3\r\n\r\n[b]\r\nalpha = 2\r\nZeta = 1\r\n\r\n");
}

TEST(IniParse, AllLineEndsReadTheSame)
{
    // A NUL byte ends a line too; it is built by count because the literal "\0" would convert to
    // an empty string. For the two-character ends it makes no difference whether they count as one
    // end or as two with an empty line between.
    const std::string ends[] = {"\r\n", "\n", "\r", "\n\r", std::string(1, '\0')};
    for (const std::string& e : ends) {
        const std::string text = "[PARA0]" + e + "Power = 500" + e + "Eval-End = 1024" + e;
        SCOPED_TRACE(::testing::PrintToString(e));
        EXPECT_EQ(Lookup(text, "PARA0", "Power"), std::make_pair(1, 500));
        EXPECT_EQ(Lookup(text, "PARA0", "Eval-End"), std::make_pair(1, 1024));
    }
}

TEST(IniParse, IntegerConversion)
{
    struct Case {
        const char* value;
        int rc; // 1 valid, 0 blank, -1 any negative
        int32_t expected;
    };
    // One pair of quotes is taken off, and a value that is blank after that counts as absent, not
    // as wrong. The whole rest must be a decimal number: a remark, a hex prefix or a fraction
    // makes it invalid. One step past either 32-bit limit is refused instead of wrapping or being
    // clamped.
    const Case cases[] = {
        {"500", 1, 500},           {"  500  ", 1, 500},         {"+500", 1, 500},
        {"-1", 1, -1},             {"2147483647", 1, 2147483647}, {"-2147483648", 1, INT32_MIN},
        {"0000012", 1, 12},        {"\"500\"", 1, 500},           {"", 0, -777},
        {"\"\"", 0, -777},         {"500 ; remark", -1, -777},    {"0x1F4", -1, -777},
        {"5.0", -1, -777},         {"2147483648", -1, -777},      {"-2147483649", -1, -777},
        {"99999999999999999999", -1, -777}, {"+ 5", -1, -777},    {"1 2", -1, -777},
        {"-", -1, -777},           {"+-5", -1, -777},             {"500a", -1, -777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto [rc, v] = Lookup(std::string("[S]\nk = ") + c.value + "\n", "S", "k");
        // Errors are compared by sign alone, so the particular negative code is left open.
        if (c.rc < 0)
            EXPECT_LT(rc, 0);
        else
            EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(v, c.expected);
    }
}

TEST(IniParse, LookupIgnoresCaseAndSurroundingBlanks)
{
    const std::string text = "  [ para0 ]  \r\n\t  power   =   500  \r\nPanel width  = 7\r\n";
    for (const char* tag : {"Power", "POWER", " power "})
        EXPECT_EQ(Lookup(text, "PARA0", tag), std::make_pair(1, 500)) << tag;
    EXPECT_EQ(Lookup(text, "Para0", "Panel width"), std::make_pair(1, 7));
    // Blanks inside a tag do count, unlike those around it. A missing tag and, below, a missing
    // section both give 0, the same as a blank value.
    EXPECT_EQ(Lookup(text, "PARA0", "Panelwidth").first, 0);
    EXPECT_EQ(Lookup(text, "PARA1", "Power").first, 0);
}

TEST(IniParse, SectionHeaderRules)
{
    struct Case {
        const char* text;
        const char* section;
        int rc;
        int32_t value;
    };
    // A header needs its closing bracket as the last character and a name that is not blank;
    // otherwise the line is passed over and the current section goes on. The last bracket closes
    // the name, so "[a]b]" is the section "a]b".
    const Case cases[] = {
        // a remark after the header makes it no header: items stay in the previous section
        {"[A]\nk=1\n[B] ; remark\nm=2\n", "A", 1, 2},
        {"[A]\nk=1\n[B] ; remark\nm=2\n", "B", 0, -777},
        {"[B] ; remark\nm=2\n", "B", 0, -777},
        {"[A]\n[B\nm=2\n", "A", 1, 2},
        {"[A]\n[  ]\nm=2\n", "A", 1, 2},
        {"[a]b]\nm=2\n", "a]b", 1, 2},
        // items before the first header are never found
        {"m=5\n[A]\nk=1\n", "A", 0, -777},
        // duplicate sections: the first occurrence answers, even when it lacks the item
        {"[A]\nm=1\n[A]\nm=2\n", "A", 1, 1},
        {"[A]\nk=1\n[A]\nm=2\n", "A", 0, -777},
        // duplicate items: the first answers
        {"[A]\nm=3\nm=4\n", "A", 1, 3},
        // comments, lines without '=' and empty tags are skipped
        {"[A]\n;m=1\n  ; m=2\nm\n=7\nm=8\n", "A", 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Lookup(c.text, c.section, "m"), std::make_pair(c.rc, c.value));
    }
}

TEST(IniParse, OnlyTheFirst255CharactersOfALineCount)
{
    // Cut at 255 characters the value is "12"; whole it would be "12   ...   345", invalid.
    const std::string line = "k=12" + std::string(251, ' ') + "345";
    ASSERT_EQ(line.size(), 258u);
    EXPECT_EQ(Lookup("[S]\r\n" + line + "\r\nm=1\r\n", "S", "k"), std::make_pair(1, 12));
    // A 100 kB line costs nothing but its first 255 characters; the next line still counts.
    const std::string huge = "[S]\nk=" + std::string(100000, '9') + "\nm=1\n";
    // The 253 nines that remain are still far beyond 32 bits, so the value is an error and not a
    // cut-off number.
    EXPECT_LT(Lookup(huge, "S", "k").first, 0);
    EXPECT_EQ(Lookup(huge, "S", "m"), std::make_pair(1, 1));
    IniHandle ini = Parsed(huge);
    // 255 characters less the two of "k=" leave 253, which shows that the store does not hold on
    // to the rest of the line.
    EXPECT_EQ(ini->sections.at(0).items.at(0).value.size(), 253u);
}

TEST_F(IniFile, WrittenStoreReadsBack)
{
    IniHandle out = Ini_New(0);
    Ini_PutInt(out.get(), "CONNECTION", "COM-Port", 3);
    // INT32_MIN is written as a difference because 2147483648 alone does not fit an int.
    Ini_PutInt(out.get(), "CONNECTION", "BAUDRATE", -2147483647 - 1);
    ASSERT_EQ(Ini_WriteToFile(out.get(), Path("a.ini")), 0);
    // Disposing also empties the handle, so it cannot be used by mistake afterwards.
    Ini_Dispose(out);
    EXPECT_FALSE(out);

    IniHandle in = Ini_New(0);
    ASSERT_GE(Ini_ReadFromFile(in.get(), Path("a.ini")), 0);
    int32_t v = 0;
    EXPECT_EQ(Ini_GetInt(in.get(), "connection", "Baudrate", v), 1);
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_EQ(Ini_GetInt(in.get(), "CONNECTION", "COM-Port", v), 1);
    EXPECT_EQ(v, 3);
}

// What a put accepts comes back from the file; names the file cannot carry back (found by
// fuzzing: a tag with a NUL byte and high bytes came back as another tag) are refused and
// leave the store as it was.
TEST_F(IniFile, PutNamesEitherSurviveTheFileOrAreRefused)
{
    using namespace std::string_literals;
    // The names are std::string with the s suffix where needed, since a C string would end at the
    // NUL byte under test.
    struct Case {
        std::string section, tag;
        bool kept;
    };
    // Refused are names the reader would take apart: line ends and NUL split the line, an equals
    // sign ends the tag early, and a leading bracket or semicolon, even after blanks, makes a
    // header or a comment. The same characters further inside are harmless. A section name may
    // have 253 characters, as its two brackets bring the line to 255.
    const Case cases[] = {
        {"PARA0", "Po\0w\xE4r"s, false},
        {"PARA0", "Pow\xE4r \xFF\x80", true},
        {"P\xC3\x84RA", " Power ", true},
        {"PARA0", "Po\rwer", false},
        {"PARA0", "Po\nwer", false},
        {"PA\nRA0", "Power", false},
        {"PA\0RA0"s, "Power", false},
        {"PARA0", "Po=wer", false},
        {"PARA0", " [Power", false},
        {"PARA0", "; Power", false},
        {"PARA0", " \t ", false},
        {" ", "Power", false},
        {"PARA0", "Po[we]r;", true},
        {"[PARA]0]", "Power", true},
        {"PARA0", std::string(241, 'T'), true},  // "T... = -2147483648" is 255 characters
        {"PARA0", std::string(242, 'T'), false}, // one more would be cut on reading
        {std::string(253, 'S'), "Power", true},
        {std::string(254, 'S'), "Power", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.section) + " " + ::testing::PrintToString(c.tag));
        IniHandle out = Ini_New(0);
        ASSERT_EQ(Ini_PutInt(out.get(), "A", "x", 1), 0);
        const std::string before = IniFormat(*out);
        // INT32_MIN prints with 11 characters, the most a 32-bit value can need, so the length
        // limits are tried with the longest line: 241 + 3 + 11 = 255.
        const int rc = Ini_PutInt(out.get(), c.section, c.tag, INT32_MIN);
        if (!c.kept) {
            EXPECT_EQ(rc, INI_ERR_BAD_NAME);
            EXPECT_EQ(IniFormat(*out), before);
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(Ini_WriteToFile(out.get(), Path("names.ini")), 0);
        IniHandle in = Ini_New(0);
        ASSERT_GE(Ini_ReadFromFile(in.get(), Path("names.ini")), 0);
        int32_t v = 0;
        EXPECT_EQ(Ini_GetInt(in.get(), c.section, c.tag, v), 1);
        EXPECT_EQ(v, INT32_MIN);
        // The neighbouring item must survive as well, not just the one with the unusual name.
        EXPECT_EQ(Ini_GetInt(in.get(), "A", "x", v), 1);
        EXPECT_EQ(v, 1);
    }
}

TEST_F(IniFile, WritingTwiceLeavesExactlyTheSecondContentAndNoOtherFile)
{
    // The first content is longer than the second on purpose: writing over it without cutting the
    // file would leave a tail behind.
    IniHandle ini = Ini_New(0);
    Ini_PutInt(ini.get(), "A", "long-tag-name", 123456);
    Ini_PutInt(ini.get(), "B", "x", 1);
    ASSERT_EQ(Ini_WriteToFile(ini.get(), Path("p.ini")), 0);
    IniHandle second = Ini_New(0);
    Ini_PutInt(second.get(), "A", "x", 2);
    ASSERT_EQ(Ini_WriteToFile(second.get(), Path("p.ini")), 0);
    EXPECT_EQ(ReadRaw("p.ini"), "[A]\r\nx = 2\r\n\r\n");
    // Also shows that no temporary file stays beside the target.
    EXPECT_EQ(FileCount(), 1);
}

TEST_F(IniFile, FailedWritesLeaveTheOldFileWholeAndNoOtherFile)
{
    IniHandle ini = Ini_New(0);
    Ini_PutInt(ini.get(), "A", "x", 2);

    WriteRaw("ro.ini", "old");
    // The directory stays writable here. On POSIX systems a rename could replace the file
    // regardless of its own mode, so the refusal must come from respecting the file's permissions.
    fs::permissions(Path("ro.ini"), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_LT(Ini_WriteToFile(ini.get(), Path("ro.ini")), 0);
    EXPECT_EQ(ReadRaw("ro.ini"), "old");

    fs::create_directory(dir / "isdir");
    EXPECT_LT(Ini_WriteToFile(ini.get(), Path("isdir")), 0);
    EXPECT_TRUE(fs::is_directory(dir / "isdir"));

    EXPECT_LT(Ini_WriteToFile(ini.get(), Path("missing/x.ini")), 0);
    // The two entries are ro.ini and isdir; none of the three failed writes added anything.
    EXPECT_EQ(FileCount(), 2);

    fs::create_directory(dir / "rodir");
    std::ofstream(dir / "rodir" / "p.ini") << "old";
    fs::permissions(dir / "rodir", fs::perms::owner_read | fs::perms::owner_exec);
    // Where directories cannot be made read-only (Windows), there is nothing to refuse.
    if ((fs::status(dir / "rodir").permissions() & fs::perms::owner_write) == fs::perms::none)
        EXPECT_LT(Ini_WriteToFile(ini.get(), (dir / "rodir" / "p.ini").string()), 0);
    // Write access comes back before the count and for the removal in TearDown.
    fs::permissions(dir / "rodir", fs::perms::owner_all);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "rodir"), fs::directory_iterator()), 1);
}

TEST_F(IniFile, UnreadableHugeOrBinaryFilesNeverHarmTheStore)
{
    IniHandle ini = Ini_New(0);
    Ini_PutInt(ini.get(), "A", "x", 5);
    const std::string before = IniFormat(*ini);

    EXPECT_LT(Ini_ReadFromFile(ini.get(), Path("missing.ini")), 0);
    EXPECT_LT(Ini_ReadFromFile(ini.get(), dir.string()), 0);
    // Above the size cap the whole file is refused, even with valid items at its start.
    WriteRaw("huge.ini", "[A]\r\ny = 1\r\n" + std::string(kIniMaxFileSize, ';'));
    // The semicolons alone reach the cap and the item before them takes the file over it.
    EXPECT_LT(Ini_ReadFromFile(ini.get(), Path("huge.ini")), 0);
    EXPECT_EQ(IniFormat(*ini), before);

    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string junk(200000, '\0');
    for (char& c : junk)
        c = static_cast<char>(rng());
    WriteRaw("junk.bin", junk);
    // Junk is no error: lines that make no sense are skipped. Reading does not clear the store
    // either, so x keeps its value.
    EXPECT_GE(Ini_ReadFromFile(ini.get(), Path("junk.bin")), 0);
    int32_t v = 0;
    EXPECT_EQ(Ini_GetInt(ini.get(), "A", "x", v), 1);
    EXPECT_EQ(v, 5);
}

TEST(IniStoreNull, EveryOperationRefusesANullStore)
{
    int32_t v = 9;
    EXPECT_LT(Ini_PutInt(nullptr, "A", "x", 1), 0);
    EXPECT_LT(Ini_WriteToFile(nullptr, "x.ini"), 0);
    EXPECT_LT(Ini_ReadFromFile(nullptr, "x.ini"), 0);
    EXPECT_LT(Ini_GetInt(nullptr, "A", "x", v), 0);
    // The output variable keeps its value on this error too.
    EXPECT_EQ(v, 9);
}
