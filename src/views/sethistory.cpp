/*
 * Fills the history window's two tables from the kept sets and loads a chosen one into the panels.
 * ReadEntries rebuilds the shared list and the upper table, then calls ShowDifferences, which also
 * runs on each selection change and after a load. Selection is not stored: each action asks the
 * table for its rows and maps them to the list by index, so the two must stay in the same order.
 * All of this needs the window handle, so ShowParameterHistory loads the panel before it reads
 * anything.
 */
#include "views/sethistory.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "analysis/sets.h"
#include "link/ops.h"
#include "link/parafile.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "views/panelmap.h"

namespace {

int historyPanel = -1;
std::string shownDevice;
// Selected() hands out pointers into this vector, so they hold only until ReadEntries clears and
// refills it.
std::vector<SetEntry> entries; // newest first, as the table shows them

// "2027-01-03T14:02:11.123Z" as the table shows it: "2027-01-03 14:02:11".
std::string TableTime(const std::string& utc)
{
    // 19 characters reach through the seconds and drop the fraction and the Z. A shorter or empty
    // time passes through without a fault, and the length check guards the access to index 10.
    std::string t = utc.substr(0, 19);
    if (t.size() > 10 && t[10] == 'T')
        t[10] = ' ';
    return t;
}

// An empty optional is a third state, kept apart from a check that failed.
const char* VerifiedText(const std::optional<bool>& v) { return !v ? "not checked" : *v ? "yes" : "no"; }

// "entry 12 (after SEND, EEPROM, 2027-01-03 14:02)"
std::string EntryName(const SetEntry& e)
{
    if (e.event.empty()) // a damaged file says nothing of itself
        return "entry " + std::to_string(e.id);
    return "entry " + std::to_string(e.id) + " (" + e.event + ", " + e.memory + ", " + TableTime(e.time).substr(0, 16) +
           ")";
}

std::string Capital(std::string s)
{
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// Rows outside the list are dropped, so the result can be shorter than the table's selection. The
// order is the table's own; ShowDifferences relies on it running from top to bottom.
std::vector<const SetEntry*> Selected()
{
    std::vector<int> rows;
    std::vector<const SetEntry*> out;
    GetSelectedTableRows(historyPanel, SETHISTORY_ENTRIES, rows);
    for (int r : rows)
        if (r >= 0 && size_t(r) < entries.size())
            out.push_back(&entries[size_t(r)]);
    return out;
}

// Called without rows it empties the difference table, so a message never stands above the rows of
// an earlier comparison.
void ShowCompared(const std::string& text, const std::vector<std::vector<std::string>>& rows = {})
{
    SetCtrlVal(historyPanel, SETHISTORY_COMPARED, text);
    SetTableRows(historyPanel, SETHISTORY_DIFF, rows);
}

// One entry against the panels, or two against each other (the older first).
void ShowDifferences()
{
    const std::vector<const SetEntry*> sel = Selected();
    if (sel.empty() || sel.size() > 2)
        return ShowCompared(entries.empty() ? "" : "Select an entry to compare it with the panels, or two to compare them");
    // Checked before any values are compared; with two entries selected, one damaged entry is
    // enough to stop the comparison.
    for (const SetEntry* e : sel)
        if (!e->damage.empty())
            return ShowCompared(Capital(EntryName(*e)) + " cannot be read: " + e->damage);
    // With a single selection back() and front() are the same entry, so this serves both cases.
    const SetEntry& first = *sel.back(); // the lower row: the older entry
    ParameterSet other{};
    std::string otherName;
    if (sel.size() == 2) {
        other = sel.front()->set;
        otherName = EntryName(*sel.front());
    } else {
        other = PanelValues(); // what the panels show, `parameter` left as it is
        otherName = "the panels";
    }
    std::vector<std::vector<std::string>> rows;
    // Each row holds the key, the older entry's value, then the value of the newer entry or the
    // panels.
    for (const ParaField* f : DifferingFields(first.set, other))
        rows.push_back({f->key, std::to_string(ParaValue(first.set, *f)), std::to_string(ParaValue(other, *f))});
    const std::string count = rows.empty()          ? "no field differs"
                              : rows.size() == 1 ? "1 field differs"
                                                 : std::to_string(rows.size()) + " fields differ";
    ShowCompared(Capital(EntryName(first)) + " against " + otherName + ": " + count, rows);
}

std::vector<std::string> EntryRow(const SetEntry& e)
{
    // Both forms of row have seven cells, so a damaged entry still fills every column; its reason
    // stands in the event column.
    if (!e.damage.empty())
        return {std::to_string(e.id), TableTime(e.time), "cannot be read: " + e.damage, "", "", "", ""};
    return {std::to_string(e.id), TableTime(e.time), e.event, e.memory, e.model, e.firmware, VerifiedText(e.verified)};
}

void ReadEntries()
{
    shownDevice = SetsDevice();
    // Cleared before the cases are told apart, so without a directory or a device the table comes
    // out empty instead of keeping the previous device's rows.
    entries.clear();
    std::string head;
    if (SetsDirectory().empty()) {
        head = "No parameter history is kept (no settings directory)";
    } else if (shownDevice.empty()) {
        head = "No port open: no sensor's history to show";
    } else {
        entries = ReadSetEntries(shownDevice, true);
        std::reverse(entries.begin(), entries.end());
        head = entries.empty() ? shownDevice + ": no parameter sets kept yet"
                               : shownDevice + ": " + std::to_string(entries.size()) +
                                     (entries.size() == 1 ? " entry" : " entries");
    }
    std::vector<std::vector<std::string>> rows;
    for (const SetEntry& e : entries)
        rows.push_back(EntryRow(e));
    SetCtrlVal(historyPanel, SETHISTORY_DEVICE, head);
    SetTableRows(historyPanel, SETHISTORY_ENTRIES, rows);
    SetActiveTableRow(historyPanel, SETHISTORY_ENTRIES, -1);
    // The list under the comparison has changed, so its text and rows are built anew.
    ShowDifferences();
}

// Why an entry's file gave the panels nothing (the set is then unchanged).
std::string NotLoadedText(const SetEntry& e, const ParaFileRead& read)
{
    const std::string head = Capital(EntryName(e)) + " not loaded into the panels";
    if (read.result == PARAFILE_ERR_NO_SENSOR)
        return head + " - no sensor identified!";
    if (!read.refusal.empty())
        return head + "! " + read.refusal;
    return head + " - no parameters in it!";
}

// The entry's file, taken as GET from FILE takes a parameter file.
void LoadSelected()
{
    const std::vector<const SetEntry*> sel = Selected();
    if (sel.size() != 1)
        return ShowStatus("Select one entry of the parameter history to load into the panels", StatusAt::Line,
                          Keep::Whole);
    const SetEntry& e = *sel.front();
    if (!e.damage.empty())
        return ShowStatus(Capital(EntryName(e)) + " not loaded: " + e.damage, StatusAt::Line, Keep::Whole);
    // On success the set is in `parameter`, from which SetPanelValues then refreshes the panels; a
    // result of zero or less leaves before that step.
    const ParaFileRead read = ReadParaFileText(&parameter, e.text, e.path);
    if (read.result <= 0)
        return ShowStatus(NotLoadedText(e, read), StatusAt::Line, Keep::Whole);
    SetPanelValues();
    std::string text = "Loaded " + EntryName(e) + " into the panels: SEND writes it";
    if (!read.repairs.empty())
        text += ". Repaired: " + RepairsText(read.repairs);
    // A different model does not stop the load, it is only added to the message. An entry that
    // names no model gets no such note.
    if (!e.model.empty() && e.model != ModelName())
        text += ". Kept from a " + e.model + ", the sensor is a " + ModelName();
    ShowStatus(text, StatusAt::Line, Keep::Whole);
    // Run after the panels were refreshed, so the entry is compared with what they show now,
    // including any repaired values.
    ShowDifferences();
}

DRAV_CALLBACK(CC_PANELSetHistory)
{
    // The panel is only hidden, so its handle stays valid and the next opening reuses it.
    if (event == Event::Close)
        HidePanel(panel);
    return 0;
}

DRAV_CALLBACK(CC_TABLESetEntries)
{
    if (event == Event::ValueChanged)
        ShowDifferences();
    return 0;
}

DRAV_CALLBACK(CC_CBTNSetLoad)
{
    if (event == Event::Commit)
        LoadSelected();
    return 0;
}

DRAV_CALLBACK(CC_CBTNSetRefresh)
{
    if (event == Event::Commit)
        ReadEntries();
    return 0;
}

const CallbackEntry kCallbacks[] = {
    {"CC_PANELSetHistory", CC_PANELSetHistory},
    {"CC_TABLESetEntries", CC_TABLESetEntries},
    {"CC_CBTNSetLoad", CC_CBTNSetLoad},
    {"CC_CBTNSetRefresh", CC_CBTNSetRefresh},
};

} // namespace

bool ShowParameterHistory()
{
    if (historyPanel < 0) {
        const int panel = LoadPanel(0, uir_pathname, SETHISTORY);
        if (panel < 0)
            return false;
        // Stored only after a successful load: after a failure the handle stays negative and the
        // next call tries again.
        historyPanel = panel;
    }
    ReadEntries();
    DisplayPanel(historyPanel);
    return true;
}

int ParameterHistoryPanel() { return historyPanel; }

std::span<const CallbackEntry> SetHistoryCallbacks() { return kCallbacks; }
