#include "views/unsent.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <utility>

#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/ui.h"
#include "views/panelmap.h"

namespace {

// ---- the sensor's set, half by half ---------------------------------------------------------
ParameterSet held{};
std::array<bool, 2> halfKnown{false, false};

int HalfOf(const ParaField& f) { return std::string_view(f.section) == "PARA0" ? 0 : 1; }

// ---- where a field is shown -----------------------------------------------------------------
struct Spot {
    int panel;
    int control;
};

// The controls that show a field; none for the fields without one (Power-Mode, RS-232-Mode,
// Para9 to Para11), which are never unsent. The diagnostics bits have a check box each.
// RS-232-Baudrate is left out too: its drop-down is the connection dialog's line rate as
// well, set by Try, Discard and the settings file, and the sensor changes its rate only
// through the baud-rate change, never as an edit waiting for SEND.
std::vector<Spot> SpotsOf(const ParaField& f, long long shown, long long sensor)
{
    if (f.u16 == &ParameterSet::rs232Baudrate)
        return {};
    if (f.i32 == &ParameterSet::umSlope)
        return {{pCalib, CALIB_SLOPE}};
    if (f.i32 == &ParameterSet::umOffset)
        return {{pCalib, CALIB_OFFSET}};
    if (f.u16 == &ParameterSet::videoThdFix || f.u16 == &ParameterSet::videoThdAuto)
        return {{pPara2, PARA2_VTHD}};
    if (f.u16 == &ParameterSet::diagnosticsMode) {
        const long long bits = shown ^ sensor;
        std::vector<Spot> s;
        if (bits & 1 || (bits & ~3LL))
            s.push_back({pDiag, DIAG_CHECK_VLOW});
        if (bits & 2)
            s.push_back({pDiag, DIAG_CHECK_EDGE});
        return s;
    }
    int panel = 0, control = 0;
    if (f.u16 && ControlOfField(f.u16, panel, control))
        return {{panel, control}};
    return {};
}

bool Shown(const ParaField& f) { return !SpotsOf(f, 1, 0).empty(); }

// The toggle that shows a panel holding unsent fields (the main panel's own have none).
struct PanelToggle {
    const int* panel;
    int toggle;
};
const PanelToggle kToggles[] = {{&pPara1, PANEL_TOGG_PARA1}, {&pPara2, PANEL_TOGG_PARA2}, {&pDiag, PANEL_TOGG_DIAG},
                                {&pCalib, PANEL_TOGG_CALIB}};

// The sensor's value as the control shows it: calibration in its units, a check box ticked or not.
std::string HeldText(const UnsentField& u, const Spot& spot)
{
    char buf[48];
    if (u.field->i32 == &ParameterSet::umSlope || u.field->i32 == &ParameterSet::umOffset) {
        std::snprintf(buf, sizeof buf, "%.10g", u.field->i32 == &ParameterSet::umSlope ? CalibSlope(held) : CalibOffset(held));
        return buf;
    }
    if (u.field->u16 == &ParameterSet::diagnosticsMode) {
        const long long bit = spot.control == DIAG_CHECK_EDGE ? 2 : 1;
        return u.held & bit ? "on" : "off";
    }
    return std::to_string(u.held);
}

std::string Keys(const std::vector<std::string>& keys, size_t shownAtMost)
{
    std::string text;
    for (size_t i = 0; i < keys.size() && i < shownAtMost; ++i)
        text += (i ? ", " : "") + keys[i];
    if (keys.size() > shownAtMost)
        text += " and " + std::to_string(keys.size() - shownAtMost) + " more";
    return text;
}
constexpr size_t kNamedInStatus = 5;

// ---- marks -----------------------------------------------------------------------------------
std::vector<std::pair<int, int>> marked; // (panel, control) carrying a mark now
std::vector<std::string> lastKeys;       // the unsent keys the marks show

std::vector<std::string> KeysOf(const std::vector<UnsentField>& unsent)
{
    std::vector<std::string> keys;
    for (const UnsentField& u : unsent)
        keys.emplace_back(u.field->key);
    return keys;
}

void ApplyMarks(const std::vector<UnsentField>& unsent)
{
    std::map<std::pair<int, int>, std::vector<std::pair<const UnsentField*, Spot>>> at;
    std::map<std::pair<int, int>, std::vector<std::string>> toggles;
    for (const UnsentField& u : unsent)
        for (const Spot& s : SpotsOf(*u.field, u.shown, u.held)) {
            at[{s.panel, s.control}].push_back({&u, s});
            for (const PanelToggle& t : kToggles)
                if (*t.panel == s.panel) {
                    auto& keys = toggles[{pPA, t.toggle}];
                    if (std::find(keys.begin(), keys.end(), u.field->key) == keys.end())
                        keys.emplace_back(u.field->key);
                }
        }
    std::map<std::pair<int, int>, std::string> tips;
    for (const auto& [where, fields] : at) {
        std::string tip = "Not sent: sensor holds ";
        for (size_t i = 0; i < fields.size(); ++i) // one control may show more than one field
            tip += (i ? ", " : "") + (fields.size() > 1 ? std::string(fields[i].first->field->key) + " " : "") +
                   HeldText(*fields[i].first, fields[i].second);
        tips[where] = tip;
    }
    for (const auto& [where, keys] : toggles)
        tips[where] = "Not sent: " + Keys(keys, keys.size());
    for (const auto& where : marked)
        if (!tips.contains(where))
            SetCtrlMark(where.first, where.second, "");
    marked.clear();
    for (const auto& [where, tip] : tips) {
        SetCtrlMark(where.first, where.second, tip);
        marked.push_back(where);
    }
}

// ---- following the edits ---------------------------------------------------------------------
std::vector<std::string> statusBefore; // the status line as each callback found it (nesting)

std::string StatusLine()
{
    std::string s;
    GetCtrlVal(pPA, PANEL_STATUS, s);
    return s;
}

void FollowEdit(int, int, Event, bool done)
{
    if (!done) {
        statusBefore.push_back(StatusLine());
        return;
    }
    const std::string before = statusBefore.empty() ? std::string() : statusBefore.back();
    if (!statusBefore.empty())
        statusBefore.pop_back();
    if (!SensorSetKnown() && marked.empty())
        return;
    const std::vector<UnsentField> unsent = UnsentFields();
    ApplyMarks(unsent);
    std::vector<std::string> keys = KeysOf(unsent);
    if (keys == lastKeys)
        return;
    lastKeys = std::move(keys);
    // A handler that said something of its own (a bounded value, an exchange) keeps its text.
    if (StatusLine() == before)
        ShowStatus(unsent.empty() ? "All fields as the sensor holds them" : UnsentText(unsent));
}

// ---- a read replacing the panels -------------------------------------------------------------
std::vector<UnsentField> beforeRead;
std::string replacedNote;

} // namespace

void ForgetSensorSet()
{
    halfKnown = {false, false};
    beforeRead.clear();
    replacedNote.clear();
    RefreshUnsentMarks();
}

bool SensorSetKnown() { return halfKnown[0] || halfKnown[1]; }

void NoteSensorHalf(const ParameterSet& set, int half)
{
    const int h = half == 0 ? 0 : 1;
    for (const ParaField& f : ParaHalf(h))
        SetParaValue(held, f, ParaValue(set, f));
    halfKnown[h] = true;
    RefreshUnsentMarks();
}

void NoteSensorSet(const ParameterSet& set)
{
    held = set;
    halfKnown = {true, true};
    RefreshUnsentMarks();
}

void NoteSensorField(uint16_t ParameterSet::*field, uint16_t value)
{
    for (const ParaField& f : kParaFields)
        if (f.u16 == field && halfKnown[HalfOf(f)]) {
            held.*field = value;
            RefreshUnsentMarks();
        }
}

std::vector<UnsentField> UnsentFields()
{
    std::vector<UnsentField> unsent;
    if (!SensorSetKnown())
        return unsent;
    const ParameterSet shown = PanelValues();
    for (const ParaField& f : kParaFields) {
        if (!halfKnown[HalfOf(f)] || !Shown(f))
            continue;
        const long long a = ParaValue(shown, f), b = ParaValue(held, f);
        if (a != b)
            unsent.push_back({&f, a, b});
    }
    return unsent;
}

std::string UnsentText(const std::vector<UnsentField>& unsent)
{
    const size_t n = unsent.size();
    return std::to_string(n) + (n == 1 ? " field" : " fields") + " not sent: " + Keys(KeysOf(unsent), kNamedInStatus);
}

void RefreshUnsentMarks()
{
    const std::vector<UnsentField> unsent = UnsentFields();
    ApplyMarks(unsent);
    lastKeys = KeysOf(unsent);
}

void WatchUnsentEdits() { SetEventObserver(FollowEdit); }

void BeforePanelsRead(const ParameterSet& read, bool half0)
{
    beforeRead = UnsentFields();
    if (half0)
        NoteSensorSet(read);
    else
        NoteSensorHalf(read, 1);
}

const std::string& AfterPanelsRead()
{
    const ParameterSet now = PanelValues();
    std::vector<std::string> edits;
    for (const UnsentField& u : std::exchange(beforeRead, {}))
        if (const long long v = ParaValue(now, *u.field); v != u.shown)
            edits.push_back(std::string(u.field->key) + " " + std::to_string(u.shown) + " -> " + std::to_string(v));
    replacedNote.clear();
    if (!edits.empty())
        replacedNote = "The set read from the sensor replaced " + std::to_string(edits.size()) +
                       (edits.size() == 1 ? " unsent edit: " : " unsent edits: ") + Keys(edits, kNamedInStatus);
    return replacedNote;
}

std::string TakeReplacedEdits() { return std::exchange(replacedNote, {}); }
