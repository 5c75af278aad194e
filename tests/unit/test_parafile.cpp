/*
 * Checks that a parameter set survives being written to a sectioned text file and read back, and
 * which input leaves the set alone. Load writes bytes to a scratch file and reads them over a copy
 * of a start set, and Differences then names the fields that moved, so a test can compare one
 * short list. Walks over the fields go through kParaFields, whose entries point to either a 16-bit
 * or a 32-bit member. Reading depends on the global HWTYPE, so the fixture sets it before each
 * test and puts it back afterwards.
 */
#include "link/parafile.h"

#include "link/com232.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Compared byte for byte with the written file, so key order, CRLF line ends and the blank line
// closing each section all count. Its values must also stay equal to what SetParameterDefaults
// gives.
constexpr const char* kDefaultFile =
    "[PARA0]\r\n"
    "Power = 500\r\nPower-Mode = 1\r\nPolarity = 1\r\nEval-Mode = 1\r\nEval-Begin = 1\r\n"
    "Eval-End = 1024\r\nTeach-Value = 512\r\nUpper-Tolerance = 100\r\nLower-Tolerance = 100\r\n"
    "Average = 1\r\nTrigger-Mode = 0\r\nAnalog-Out-Mode = 0\r\nPaper-Trigg-Thd = 50\r\n"
    "Paper-Trigg-Mode = 0\r\nVideo-Thd-Mode = 0\r\n"
    "\r\n"
    "[PARA1]\r\n"
    "Video-Thd-Fix = 40\r\nVideo-Thd-Auto = 70\r\nRS-232-Mode = 0\r\nRS-232-Baudrate = 1\r\n"
    "Filter-Type = 0\r\nAnalog-Zoom-Mode = 0\r\nLower-Video-Limit = 30\r\nDiagnostics-Mode = 0\r\n"
    "Para9 = 0\r\nPara10 = 0\r\nPara11 = 0\r\num-Slope = 1024\r\num-Offset = 32767\r\n"
    "\r\n";

ParameterSet Defaults()
{
    ParameterSet set{};
    SetParameterDefaults(set);
    return set;
}

// Every field differs from its default; the 16-bit ones use the whole unsigned range.
ParameterSet Distinct()
{
    ParameterSet set = Defaults();
    // Counting up gives each 16-bit field its own value, so two swapped fields show up. Starting
    // above 32767 also exposes a detour through a signed 16-bit type. Power comes first and gets
    // 60000.
    uint16_t w = 60000;
    for (const ParaField& f : kParaFields)
        if (f.u16)
            set.*f.u16 = w++;
    // The 32-bit fields take negative values, INT32_MIN being the one whose magnitude does not fit
    // in int32_t.
    set.umSlope = -1;
    set.umOffset = INT32_MIN;
    // The header words are not in kParaFields, so without this line the two sets would agree in
    // their header and a reader that overwrote it would go unnoticed.
    set.startWord = 7;
    return set;
}

// Names of the fields in which a and b differ (header words included).
std::vector<std::string> Differences(const ParameterSet& a, const ParameterSet& b)
{
    std::vector<std::string> out;
    // A null u16 marks a 32-bit entry; only then may i32 be used.
    for (const ParaField& f : kParaFields)
        if (f.u16 ? a.*f.u16 != b.*f.u16 : a.*f.i32 != b.*f.i32)
            out.emplace_back(f.key);
    if (a.startWord != b.startWord || a.command != b.command || a.argument != b.argument)
        out.emplace_back("header");
    return out;
}

class ParaFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedHw = HWTYPE;
        // With 0 here the reader would take nothing and Load would return its start set unchanged.
        HWTYPE = 1;
        dir = fs::temp_directory_path() /
              (std::string("drav-para-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run left behind; a directory that does not exist is no error.
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "DRAV-PARA.ini").string();
    }
    void TearDown() override
    {
        HWTYPE = savedHw;
        fs::remove_all(dir);
    }
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // reader opens it. Binary mode keeps CR and LF as given.
    void Write(const std::string& bytes) const { std::ofstream(path, std::ios::binary) << bytes; }
    std::string Read() const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Reads bytes as a parameter file into a copy of start.
    ParameterSet Load(const std::string& bytes, const ParameterSet& start = Defaults()) const
    {
        Write(bytes);
        ParameterSet set = start;
        ReadParaFromFileI(&set, path);
        return set;
    }
    uint16_t savedHw = 0;
    fs::path dir;
    std::string path;
};

} // namespace

TEST_F(ParaFile, DefaultSetIsWrittenExactly)
{
    const ParameterSet set = Defaults();
    SendParaToFileI(&set, path);
    EXPECT_EQ(Read(), kDefaultFile);
}

TEST_F(ParaFile, WrittenSetsReadBackTheSame)
{
    const ParameterSet sets[] = {Defaults(), Distinct()};
    for (int i = 0; i < 2; ++i) {
        const ParameterSet& written = sets[i];
        SendParaToFileI(&written, path);
        // Starting from the opposite set means a field the reader skips keeps a wrong value and is
        // reported.
        ParameterSet other = sets[1 - i];
        const ParameterSet header = other;
        ReadParaFromFileI(&other, path);
        std::vector<std::string> diff = Differences(other, written);
        // the header words never travel in a file
        EXPECT_TRUE(diff.empty() || diff == std::vector<std::string>{"header"}) << diff.size();
        EXPECT_EQ(other.startWord, header.startWord);
    }
    // The file still holds Distinct, written in the second pass.
    EXPECT_NE(Read().find("Power = 60000\r\n"), std::string::npos);
    EXPECT_NE(Read().find("um-Offset = -2147483648\r\n"), std::string::npos);
}

TEST_F(ParaFile, SpellingAndOrderOfTheFileDoNotMatter)
{
    const std::string lower = [] {
        std::string s = kDefaultFile;
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    }();
    const std::string tight = std::regex_replace(std::string(kDefaultFile), std::regex(" = "), "=");
    // Only line ends directly before an item become LF plus indentation. Those before a blank line
    // or a section name stay CRLF, so this text mixes both kinds.
    const std::string loose = std::regex_replace(std::string(kDefaultFile), std::regex("\r\n([^\r\[])"),
                                                 "\n \t $1");
    const std::string wide = std::regex_replace(tight, std::regex("="), "  \t=   ");
    // sections swapped and items of PARA0 reversed
    const std::string reordered =
        "[PARA1]\nVideo-Thd-Fix = 40\nVideo-Thd-Auto = 70\nRS-232-Mode = 0\nRS-232-Baudrate = 1\n"
        "Filter-Type = 0\nAnalog-Zoom-Mode = 0\nLower-Video-Limit = 30\nDiagnostics-Mode = 0\n"
        "Para9 = 0\nPara10 = 0\nPara11 = 0\num-Offset = 32767\num-Slope = 1024\n"
        "[PARA0]\nVideo-Thd-Mode = 0\nPaper-Trigg-Mode = 0\nPaper-Trigg-Thd = 50\nAnalog-Out-Mode = 0\n"
        "Trigger-Mode = 0\nAverage = 1\nLower-Tolerance = 100\nUpper-Tolerance = 100\n"
        "Teach-Value = 512\nEval-End = 1024\nEval-Begin = 1\nEval-Mode = 1\nPolarity = 1\n"
        "Power-Mode = 1\nPower = 500\n";
    for (const std::string& text : {lower, tight, loose, wide, reordered}) {
        SCOPED_TRACE(text);
        // Loading over Distinct forces each field to come from the text; only the start word 7
        // remains and yields "header".
        EXPECT_TRUE(Differences(Load(text, Distinct()), Defaults()) == std::vector<std::string>{"header"});
    }
}

TEST_F(ParaFile, OnlyWhatTheFileHoldsChanges)
{
    struct Case {
        const char* text;
        const char* field; // the one field that changes, or "" for none
        int32_t value;
    };
    // A 16-bit field keeps the low 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535. A key
    // ahead of the first section is ignored as well.
    const Case cases[] = {
        {"[PARA1]\r\num-Slope = 2048\r\n", "um-Slope", 2048},
        {"[PARA0]\r\nPower = 70000\r\n", "Power", 4464},
        {"[PARA0]\r\nPower = -1\r\n", "Power", 65535},
        {"[PARA1]\r\num-Offset = 32867\r\n", "um-Offset", 32867},
        // a key in the wrong section, blank, or not a valid integer leaves its field
        {"[PARA1]\r\nPower = 700\r\n", "", 0},
        {"[PARA0]\r\nPower =\r\nEval-Mode = 2 ; two\r\nAverage = 0x10\r\n", "", 0},
        {"Power = 700\r\n[PARA0]\r\n", "", 0},
        // truncated in the middle of a line: only the complete items count
        {"[PARA0]\r\nPower = 600\r\nEval-Mo", "Power", 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParameterSet set = Load(c.text);
        const std::vector<std::string> diff = Differences(set, Defaults());
        if (*c.field == '\0') {
            EXPECT_TRUE(diff.empty());
            continue;
        }
        // Must be fatal: the lookup below dereferences its result unchecked, and this match proves
        // that the name came from the table.
        ASSERT_EQ(diff, std::vector<std::string>{c.field});
        const ParaField& f = *std::find_if(kParaFields.begin(), kParaFields.end(),
                                           [&](const ParaField& p) { return p.key == std::string(c.field); });
        EXPECT_EQ(f.u16 ? set.*f.u16 : set.*f.i32, c.value);
    }
}

TEST_F(ParaFile, NothingIsTakenBeforeASensorOfClassOneOrThreeIsIdentified)
{
    const ParameterSet distinct = Distinct();
    SendParaToFileI(&distinct, path);
    // Each refused class gets a fresh default set, so one wrongful read cannot hide behind
    // another.
    for (const uint16_t hw : {0, 2, 4, 65535}) {
        HWTYPE = hw;
        ParameterSet set = Defaults();
        ReadParaFromFileI(&set, path);
        EXPECT_TRUE(Differences(set, Defaults()).empty()) << hw;
    }
    HWTYPE = 3;
    ParameterSet set = Defaults();
    ReadParaFromFileI(&set, path);
    EXPECT_EQ(set.power, Distinct().power);
}

TEST_F(ParaFile, MissingBinaryAndHugeFilesChangeNothing)
{
    ParameterSet set = Defaults();
    ReadParaFromFileI(&set, (dir / "missing.ini").string());
    EXPECT_TRUE(Differences(set, Defaults()).empty());

    std::mt19937 rng(11);
    std::string junk(300000, '\0');
    for (char& c : junk)
        c = static_cast<char>(rng() % 200); // no '[' from 200 on: no section can form by chance
    // The bytes drawn lie between 0 and 199, and '[' is 91, so this removal is what rules out a
    // section header.
    junk.erase(std::remove(junk.begin(), junk.end(), '['), junk.end());
    EXPECT_TRUE(Differences(Load(junk), Defaults()).empty());

    // Far above any parameter file: refused whole, although it starts with a valid item.
    EXPECT_TRUE(Differences(Load("[PARA0]\r\nPower = 600\r\n" + std::string(3u << 20, 'x')), Defaults()).empty());
}
