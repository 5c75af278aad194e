/*
 * Builds the identity the virtual sensor reports, from constant tables and a SimConfig.
 * MakeIdentity finds the model row through FindModel, has FirmwareText compose the text, and sends
 * the row's numbers through Pick so that a configured override wins. The code holds no changing
 * state, and the rows live as long as the program, so the pointer from FindModel and the span from
 * ModelTable stay valid.
 */
#include "sim/identity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace sim {

namespace {

// The first row doubles as the fallback in MakeIdentity, so the order matters.
constexpr std::array<ModelRow, 8> kModels = {{
    {"DRAV-75", "DRAV-75", 103, 20650, 4096, 1024},
    {"DRAV-75-4608", "DRAV-75", 103, 750, 4608, 1024},
    {"QA-16-CL", "DRAV-16", 101, 20160, 1024, 256},
    {"QA-F-16", "DRAV-16", 101, 160, 1024, 1024},
    {"QA-50", "DRAV-50", 102, 500, 3072, 1024},
    {"QA-100", "DRAV-100", 104, 1000, 6144, 1024},
    {"QA-100-400", "DRAV-100", 104, 400, 1024, 1024},
    {"UNKNOWN", "DRAV-XX", 99, 80, 1024, 1024},
}};

struct FamilyText {
    Family family;
    std::string_view prefix; // empty: the model row's firmware name
};

constexpr std::array<FamilyText, 4> kFamilies = {{
    {Family::Drav, ""},
    {Family::QA, "K-VEM-QA"},
    {Family::NX, "K-VEM-NX"},
    {Family::PW, "K-VEM-PW"},
}};

std::string FirmwareText(const SimConfig& cfg, const ModelRow& row) {
    if (!cfg.versionText.empty()) {
        return cfg.versionText;
    }
    // The result is used without an end check, so a Family value needs a row in kFamilies before
    // it can be configured.
    const auto fam = std::find_if(kFamilies.begin(), kFamilies.end(),
                                  [&](const FamilyText& f) { return f.family == cfg.family; });
    const std::string prefix(fam->prefix.empty() ? row.firmwareName : fam->prefix);
    char text[72];
    // Firmware 302 splits into 3 and 02 and gives "V3.02"; the two-digit field keeps it apart from
    // 320.
    std::snprintf(text, sizeof text, "%s V%d.%02d virtual sensor", prefix.c_str(), cfg.firmware / 100,
                  cfg.firmware % 100);
    return text;
}

// A negative override means "not set"; 0 is a real value and replaces the row's.
uint16_t Pick(int override, uint16_t value) {
    return override >= 0 ? static_cast<uint16_t>(override) : value;
}

} // namespace

std::span<const ModelRow> ModelTable() { return kModels; }

const ModelRow* FindModel(std::string_view name) {
    const auto it = std::find_if(kModels.begin(), kModels.end(), [&](const ModelRow& r) {
        // The four-iterator form also compares lengths, so a mere prefix of a name does not match.
        return std::equal(r.name.begin(), r.name.end(), name.begin(), name.end(),
                          [](char a, char b) { return std::toupper(a) == std::toupper(b); });
    });
    return it == kModels.end() ? nullptr : &*it;
}

Identity MakeIdentity(const SimConfig& cfg) {
    const ModelRow* found = FindModel(cfg.model);
    const ModelRow& row = found ? *found : kModels[0];
    Identity id;
    const std::string text = FirmwareText(cfg, row);
    // Without the terminating zero the text fills the block; otherwise it is zero padded.
    const std::size_t room = cfg.versionNoZero ? id.version.size() : id.version.size() - 1;
    std::fill(id.version.begin(), id.version.end(), cfg.versionNoZero ? ' ' : '\0');
    std::copy_n(text.begin(), std::min(room, text.size()), id.version.begin());
    id.ccdtype = Pick(cfg.ccdtype, row.ccdtype);
    id.hwtype = Pick(cfg.hwtype, row.hwtype);
    // The floor of 16 comes after the override, so it holds for rows and configured values alike.
    id.ccdvirtpixel = std::max<uint16_t>(Pick(cfg.pixels, row.pixels), 16);
    id.adcmax = Pick(cfg.adcmax, row.adcmax);
    id.ccdmaxpixel = id.ccdvirtpixel;
    id.ccdresolution = 16;
    id.pcbtype = 101;
    id.ccdsubpixel = id.ccdvirtpixel;
    id.ccdpixB = 1;
    id.ccdpixE = id.ccdvirtpixel;
    id.softversion = static_cast<uint16_t>(cfg.firmware);
    id.fullScale = id.adcmax == 256 ? 256 : 1024;
    return id;
}

} // namespace sim
