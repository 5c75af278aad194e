// The panel resource file read as plain JSON: every panel and control the program addresses
// exists with the kind the code expects, and the layout keeps labels, units and controls apart.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "panels/panels.h"
#include "panels/uir.h"

namespace {

// Rough text extents for the panel font, on the generous side: the check must fail before
// real text does.
constexpr int LABEL_BAND = 16;   // label line above numerics, sliders, rings, strings, text boxes
constexpr int UNIT_GAP = 5;      // unit text and LED label start this far right of the control
constexpr int BUTTON_PAD = 12;   // caption margins of command and toggle buttons
constexpr int TICK_PAD = 22;     // tick mark and gap of radio buttons and check boxes
constexpr int RING_ARROW = 24;   // drop-down arrow and margins of a ring
// Used for the lines inside a text message. LABEL_BAND has the same value but reserves space above
// a control, so the two can change separately.
constexpr int LINE_HEIGHT = 16;

// Children of the main panel share one place (top 105, left 8); the connection dialog sits
// at top 290, left 336.
constexpr int CHILD_TOP = 105, CHILD_LEFT = 8;

// Estimates the pixel width of the widest line of a caption. The characters m, w, M and W count
// 11, other capitals 9 and the rest 7, digits and spaces included, so "AUTO" gives 36 and "mm"
// gives 22. An empty text splits into one empty line and gives 0.
int TextWidth(const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split('\n')) {
        int w = 0;
        for (QChar ch : line)
            w += QString("mwMW").contains(ch) ? 11 : ch.isUpper() ? 9 : 7;
        widest = std::max(widest, w);
    }
    return widest;
}

// Pixel rectangle in the coordinates of one panel. Right and bottom are left plus width and top
// plus height, so two controls placed edge to edge share a number but no pixel.
struct Rect {
    int left, top, right, bottom; // right and bottom exclusive
    // Strict comparisons let neighbours touch: a control ending at 100 and one starting at 100 do
    // not intersect. An overlap has to exist on both axes at once.
    bool Intersects(const Rect& o) const
    {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
    // Here shared edges are allowed, so a control that ends exactly on the border of its panel
    // still counts as inside, and a rectangle contains itself.
    bool Contains(const Rect& o) const
    {
        return o.left >= left && o.right <= right && o.top >= top && o.bottom <= bottom;
    }
};

std::string Describe(const Rect& r)
{
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + " .. " + std::to_string(r.right) +
           "," + std::to_string(r.bottom) + "]";
}

// Tells which kinds have their label drawn on a line of its own above the control. A LED is
// missing here because Footprint puts its label to the right. Labels of the remaining kinds, such
// as buttons and decorations, add nothing to the footprint. A new kind with a label above must be
// added here, or its label escapes the overlap checks.
bool LabelAbove(const QString& kind)
{
    static const std::set<QString> kinds = {"numeric", "slider", "ring", "string", "text_box", "table"};
    return kinds.contains(kind);
}

// The area a control takes on its panel: the control, the label line above it, the LED
// label beside it and the unit text right of a numeric field.
Rect Footprint(const QJsonObject& c)
{
    // A key that is absent reads as 0, so a control without a position lands in the panel's top
    // left corner and one without a size gets an empty rectangle.
    const int l = c["left"].toInt(), t = c["top"].toInt();
    Rect r{l, t, l + c["width"].toInt(), t + c["height"].toInt()};
    const QString kind = c["kind"].toString();
    const QString label = c["label"].toString();
    // Only the top moves up, the bottom stays. A labelled numeric at top 10 gets a footprint from
    // -6, which then fails the check that it lies inside its panel.
    if (!label.isEmpty() && LabelAbove(kind)) {
        r.top -= LABEL_BAND;
        // The label starts at the control's left edge, so it widens the footprint only where it is
        // longer than the control itself.
        r.right = std::max(r.right, l + TextWidth(label));
    }
    // The label is appended to the LED's own width: at left 10 and width 12, the label "IN" (18)
    // moves the right edge to 22 + 5 + 18 = 45.
    if (!label.isEmpty() && kind == "led")
        r.right += UNIT_GAP + TextWidth(label);
    // Measured from the control's own right edge and not from r.right, since a long label sits a
    // line higher and does not push the unit aside. With left 100, width 60 and unit "mm" the edge
    // is 160 + 5 + 22 = 187, and a label reaching further than that still wins through the
    // maximum.
    if (const QString unit = c["unit"].toString(); !unit.isEmpty())
        r.right = std::max(r.right, l + c["width"].toInt() + UNIT_GAP + TextWidth(unit));
    return r;
}

// A control counts as shown unless the file says otherwise, so "visible" is needed only on hidden
// ones.
bool Visible(const QJsonObject& c) { return c["visible"].toBool(true); }

// Parses the file once for the whole suite and gives the tests lookups into it. The document is
// static and shared, and the helpers hand out values rather than references into it, so one test
// cannot change what the next one reads.
class ResourceFile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QFile f(DRAV_UIR_PATH);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << DRAV_UIR_PATH;
        QJsonParseError err{};
        // Stored before the checks below, so that TearDownTestSuite has the document to delete
        // even when parsing failed. On a syntax error Qt returns a null document, and err holds
        // the reason and the offset reported next.
        doc = new QJsonDocument(QJsonDocument::fromJson(f.readAll(), &err));
        ASSERT_EQ(err.error, QJsonParseError::NoError) << err.errorString().toStdString() << " at " << err.offset;
        ASSERT_TRUE(doc->isObject());
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also works when the file could not be
        // opened and no document was made.
        delete doc;
        doc = nullptr;
    }

    static QJsonObject Root() { return doc->object(); }
    // Keeps the order of the file. Without a "panels" array the result is empty and the loops over
    // panels would check nothing; the test of the eight panels is what notices that.
    static std::vector<QJsonObject> Panels()
    {
        std::vector<QJsonObject> out;
        for (const QJsonValue& p : Root()["panels"].toArray())
            out.push_back(p.toObject());
        return out;
    }
    // Finds a panel by its resource number and returns the first match. That is enough because a
    // repeated number already fails the test of the eight panels.
    static std::optional<QJsonObject> Panel(int resource)
    {
        for (const QJsonObject& p : Panels())
            if (p["resource"].toInt() == resource)
                return p;
        return std::nullopt;
    }
    static std::vector<QJsonObject> Controls(const QJsonObject& panel)
    {
        std::vector<QJsonObject> out;
        for (const QJsonValue& c : panel["controls"].toArray())
            out.push_back(c.toObject());
        return out;
    }
    // Needs both numbers, since control ids are unique only within one panel. A missing panel and
    // a missing control both give an empty optional, which callers must test before they
    // dereference it.
    static std::optional<QJsonObject> Control(int resource, int id)
    {
        if (auto p = Panel(resource))
            for (const QJsonObject& c : Controls(*p))
                if (c["id"].toInt() == id)
                    return c;
        return std::nullopt;
    }
    // Starts at 0, 0 because controls are positioned relative to their own panel. The result can
    // therefore be compared directly with Footprint.
    static Rect PanelRect(const QJsonObject& p) { return {0, 0, p["width"].toInt(), p["height"].toInt()}; }

    static QJsonDocument* doc;
};

QJsonDocument* ResourceFile::doc = nullptr;

TEST_F(ResourceFile, CarriesTheFormatTagAndTheEightPanels)
{
    EXPECT_EQ(Root()["format"].toString(), "drav-uir/1");
    // A multiset keeps duplicates, so a resource number used twice fails the comparison, where a
    // plain set would hide it. It also sorts, so the order of the panels in the file is free.
    std::multiset<int> resources;
    for (const QJsonObject& p : Panels())
        resources.insert(p["resource"].toInt());
    EXPECT_EQ(resources, (std::multiset<int>{CALIB, CONN, DIAG, PANEL, PARA1, PARA2, ANALYSIS, SETHISTORY}));

    const auto main = Panel(PANEL);
    ASSERT_TRUE(main);
    EXPECT_EQ((*main)["title"].toString(), "DRAV-Vovov");
    EXPECT_EQ((*main)["width"].toInt(), 780);
    EXPECT_EQ((*main)["height"].toInt(), 548);
    EXPECT_EQ((*main)["callback"].toString(), "CC_PANEL");
}

// Every control the program addresses, its kind, whether the user edits it or only reads it,
// and the callback the program binds to it (now or once its handler exists).
enum class Use { Any, Edit, Display };
// One row of the table below. Display requires the "indicator" flag to be true, Edit requires it
// to be false or absent, and Any leaves it unchecked, which suits kinds such as buttons and
// graphs.
struct Expected {
    int panel, id;
    const char* kind;
    Use use;
    const char* callback; // "" when the control has none
};

// Each row is looked up on its own, so the order has no meaning and a PANEL row may stand among
// those of CONN. The check runs from this table to the file only: a control that exists in the
// file but has no row here is not reported. A control newly used by the program therefore needs a
// row.
const Expected kControls[] = {
    {PANEL, PANEL_STOP, "command_button", Use::Any, "CC_BTNStop"},
    {PANEL, PANEL_RUN, "command_button", Use::Any, "CC_BTNRun"},
    {PANEL, PANEL_VIDEO, "command_button", Use::Any, "CC_BTNVideo"},
    {PANEL, PANEL_SEND, "command_button", Use::Any, "CC_BTNSend"},
    {PANEL, PANEL_GET, "command_button", Use::Any, "CC_BTNGet"},
    {PANEL, PANEL_RAM, "radio_button", Use::Any, "CC_RBTRam"},
    {PANEL, PANEL_EEPROM, "radio_button", Use::Any, "CC_RBTEeprom"},
    {PANEL, PANEL_FILE, "radio_button", Use::Any, "CC_RBTFile"},
    {PANEL, PANEL_TOGG_PARA1, "toggle_button", Use::Any, "CC_TOGGBTN_Para1"},
    {PANEL, PANEL_TOGG_DIAG, "toggle_button", Use::Any, "CC_TOGGBTN_Diagnostics"},
    {PANEL, PANEL_TOGG_PARA2, "toggle_button", Use::Any, "CC_TOGGBTN_Para2"},
    {PANEL, PANEL_TOGG_CALIB, "toggle_button", Use::Any, "CC_TOGGBTN_Calib"},
    {PANEL, PANEL_EBEG, "numeric", Use::Edit, "CC_NEDITEdgeLeft"},
    {PANEL, PANEL_EEND, "numeric", Use::Edit, "CC_NEDITEdgeRight"},
    {PANEL, PANEL_ANAVALUE, "numeric", Use::Display, ""},
    {PANEL, PANEL_ANAMAX, "numeric", Use::Display, ""},
    {PANEL, PANEL_COMPORT, "numeric", Use::Display, ""},
    {PANEL, PANEL_ANAMIN, "numeric", Use::Display, ""},
    {PANEL, PANEL_RESET, "command_button", Use::Any, "CC_ButtonReset"},
    {PANEL, PANEL_ANAFRAME, "decoration", Use::Any, ""},
    {PANEL, PANEL_MM, "numeric", Use::Display, ""},
    {PANEL, PANEL_PIXEL, "numeric", Use::Display, ""},
    {PANEL, PANEL_TOLUP_MM, "numeric", Use::Display, ""},
    {PANEL, PANEL_TOLLO_MM, "numeric", Use::Display, ""},
    {PANEL, PANEL_LEDGE, "numeric", Use::Display, ""},
    {PANEL, PANEL_REDGE, "numeric", Use::Display, ""},
    {PANEL, PANEL_HEADER, "decoration", Use::Any, ""},
    {PANEL, PANEL_STATUS, "string", Use::Display, ""},
    {PANEL, PANEL_SPAREGRAPH, "graph", Use::Any, ""},
    {PANEL, PANEL_VIDEOGRAPH, "graph", Use::Any, "CC_GRAPHVideo"},
    {PANEL, PANEL_BARGRAPH, "graph", Use::Any, "CC_GRAPHData"},
    {PANEL, PANEL_LOGO, "picture", Use::Any, ""},
    {PANEL, PANEL_ROLLGRAPH, "strip_chart", Use::Any, "CC_GRAPHRaw"},
    {PANEL, PANEL_HELP1, "text_box", Use::Display, "CC_HelpText1"},
    {PANEL, PANEL_HELP2, "text_box", Use::Display, "CC_HelpText2"},
    {PANEL, PANEL_RAW, "toggle_button", Use::Any, "CC_TOGGButtonRaw"},
    {PANEL, PANEL_ZOOM, "toggle_button", Use::Any, "CC_TOGGButtonZoom"},
    {PANEL, PANEL_CONNECT, "toggle_button", Use::Any, "CC_TOGGBTNConnect"},
    {PANEL, PANEL_DIAGLED, "led", Use::Any, ""},
    {PANEL, PANEL_PTRIGLED, "led", Use::Any, ""},
    {PANEL, PANEL_INLED, "led", Use::Any, ""},

    {PARA1, PARA1_EVALMODE, "ring", Use::Any, "CC_DROPevalmode"},
    {PARA1, PARA1_TOLLO, "numeric", Use::Edit, "CC_NEDITTolerance"},
    {PARA1, PARA1_TRIGMODE, "ring", Use::Any, "CC_DROP_TrigMode"},
    {PARA1, PARA1_POLARITY, "ring", Use::Any, "CC_DROPpolarity"},
    {PARA1, PARA1_ZOOMMODE, "ring", Use::Any, "CC_DROPzoomMode"},
    {PARA1, PARA1_AVERAGE, "ring", Use::Any, "CC_DROPaverage"},
    {PARA1, PARA1_ANAMODE, "ring", Use::Any, "CC_DROPanaMode"},
    {PARA1, PARA1_TOLUP, "numeric", Use::Edit, "CC_NEDITToleranceUP"},

    {PARA2, PARA2_POWER, "slider", Use::Any, "CC_SLIDEpower"},
    {PARA2, PARA2_VTHD, "slider", Use::Any, "CC_SLIDEVideoThreshold"},
    {PARA2, PARA2_VTHDMODE, "ring", Use::Any, "CC_DROPvthdmode"},
    {PARA2, PARA2_SAVETHD, "command_button", Use::Any, "CC_CBTNSaveThreshold"},
    {PARA2, PARA2_FILTER, "ring", Use::Any, "CC_DROP_FilterType"},
    {PARA2, PARA2_FREE, "ring", Use::Any, "CC_DROPfree"},
    {PARA2, PARA2_TEACHVALUE, "numeric", Use::Edit, "CC_NEDITTeach"},
    {PARA2, PARA2_THDSELECT, "ring", Use::Any, ""},
    {PARA2, PARA2_TEACH, "command_button", Use::Any, "CC_ButtonTeach"},

    {DIAG, DIAG_PTRIG_AUTOTHD, "numeric", Use::Display, ""},
    {DIAG, DIAG_PTRIG_THD, "numeric", Use::Edit, ""},
    {DIAG, DIAG_VLOWLIMIT, "slider", Use::Any, "CC_SLIDEVideoLowLimit"},
    {DIAG, DIAG_PTRIG_MODE, "ring", Use::Any, "CC_DROP_PaperTrigMode"},
    {DIAG, DIAG_VIDEOMAX, "numeric", Use::Display, ""},
    {DIAG, DIAG_STATE_HI, "numeric", Use::Display, ""},
    {DIAG, DIAG_BIT8, "led", Use::Any, ""},
    {DIAG, DIAG_VLOW_ERR, "led", Use::Any, ""},
    {DIAG, DIAG_EDGES3, "led", Use::Any, ""},
    {DIAG, DIAG_EDGES2, "led", Use::Any, ""},
    {DIAG, DIAG_EDGES1, "led", Use::Any, ""},
    {DIAG, DIAG_EDGECOUNT, "numeric", Use::Display, ""},
    {DIAG, DIAG_PTRIG_VALUE, "numeric", Use::Display, ""},
    {DIAG, DIAG_CHECK_VLOW, "check_box", Use::Any, "CC_CHECKVideoLowLimit"},
    {DIAG, DIAG_CHECK_EDGE, "check_box", Use::Any, "CC_CHECKEdge"},
    {DIAG, DIAG_VERDICT_VIDEO, "string", Use::Display, ""},
    {DIAG, DIAG_VERDICT_EDGE, "string", Use::Display, ""},

    {CALIB, CALIB_OFFSET, "numeric", Use::Edit, ""},
    {CALIB, CALIB_SLOPE, "numeric", Use::Edit, ""},
    {CALIB, CALIB_MODEL, "text_box", Use::Display, ""},
    {CALIB, CALIB_XFLASH_INFO, "text_msg", Use::Any, ""},
    {CALIB, CALIB_XFLASH_WRITE, "command_button", Use::Any, "CC_WriteXFLASH"},
    {CALIB, CALIB_XFLASH_READ, "command_button", Use::Any, "CC_ReadXFLASH"},

    {CONN, CONN_BAUDRATE, "ring", Use::Any, "CC_DROPBaudRate"},
    {CONN, CONN_PORT, "numeric", Use::Edit, "CC_NUMrs232comport"},
    {CONN, CONN_STATUS, "string", Use::Display, ""},
    {CONN, CONN_ACCEPT, "command_button", Use::Any, "CC_CBTNAcceptComSetting"},
    {CONN, CONN_DISCARD, "command_button", Use::Any, "CC_CBTNDiscardComSetting"},
    {CONN, CONN_TRY, "command_button", Use::Any, "CC_CBTNTryToConnect"},
    {CONN, CONN_HELP, "text_box", Use::Display, "CC_HelpText3"},
    {CONN, CONN_IPADDRESS, "string", Use::Edit, "CC_EDITIpAdress"},
    {CONN, CONN_CHANGEBAUD, "command_button", Use::Any, "CC_CBTNChangeBaudRate"},
    {CONN, CONN_PORTLIST, "table", Use::Any, "CC_TABLEPorts"},
    {CONN, CONN_SCAN, "command_button", Use::Any, "CC_CBTNScan"},
    {CONN, CONN_VIRTUAL, "command_button", Use::Any, "CC_CBTNVirtualSensor"},
    {CONN, CONN_DEVICE, "string", Use::Edit, "CC_EDITDevice"},
    {PANEL, PANEL_LINE, "string", Use::Display, ""},

    {ANALYSIS, ANALYSIS_GRAPH, "graph", Use::Any, ""},
    {ANALYSIS, ANALYSIS_LIVE, "toggle_button", Use::Any, "CC_TOGGBTNLive"},
    {ANALYSIS, ANALYSIS_ALL, "command_button", Use::Any, "CC_CBTNWholeHistory"},
    {ANALYSIS, ANALYSIS_HINT, "text_msg", Use::Any, ""},
    {ANALYSIS, ANALYSIS_RANGE_TEXT, "text_msg", Use::Any, ""},
    {ANALYSIS, ANALYSIS_RANGE, "ring", Use::Any, "CC_DROPStatsRange"},
    {ANALYSIS, ANALYSIS_LASTN, "numeric", Use::Edit, "CC_NEDITLastN"},
    {ANALYSIS, ANALYSIS_CURSORS, "table", Use::Any, ""},
    {ANALYSIS, ANALYSIS_HISTOGRAM, "graph", Use::Any, ""},
    {ANALYSIS, ANALYSIS_STATS, "table", Use::Any, ""},
    {ANALYSIS, REPLAY_OPEN, "command_button", Use::Any, "CC_CBTNReplayOpen"},
    {ANALYSIS, REPLAY_PLAY, "toggle_button", Use::Any, "CC_TOGGBTNReplayPlay"},
    {ANALYSIS, REPLAY_STEP, "command_button", Use::Any, "CC_CBTNReplayStep"},
    {ANALYSIS, REPLAY_SESSION, "command_button", Use::Any, "CC_CBTNReplaySession"},
    {ANALYSIS, REPLAY_SPEED, "ring", Use::Any, "CC_DROPReplaySpeed"},
    {ANALYSIS, REPLAY_INFO, "string", Use::Display, ""},
    {ANALYSIS, REPLAY_SEEK, "slider", Use::Any, "CC_SLIDEReplaySeek"},
    {SETHISTORY, SETHISTORY_DEVICE, "string", Use::Display, ""},
    {SETHISTORY, SETHISTORY_ENTRIES, "table", Use::Any, "CC_TABLESetEntries"},
    {SETHISTORY, SETHISTORY_COMPARED, "string", Use::Display, ""},
    {SETHISTORY, SETHISTORY_DIFF, "table", Use::Any, ""},
    {SETHISTORY, SETHISTORY_LOAD, "command_button", Use::Any, "CC_CBTNSetLoad"},
    {SETHISTORY, SETHISTORY_REFRESH, "command_button", Use::Any, "CC_CBTNSetRefresh"},
};

TEST_F(ResourceFile, EveryAddressedControlExistsWithItsKindUseAndCallback)
{
    for (const Expected& e : kControls) {
        SCOPED_TRACE("panel " + std::to_string(e.panel) + " control " + std::to_string(e.id));
        const auto c = Control(e.panel, e.id);
        // Stops the test at the first missing control, because the lines below dereference the
        // result. The trace above names the panel and id in the message.
        ASSERT_TRUE(c);
        EXPECT_EQ((*c)["kind"].toString().toStdString(), e.kind);
        if (e.use != Use::Any) {
            // An absent flag reads as false, so a numeric the user edits passes without it, while
            // a display field must carry it explicitly.
            EXPECT_EQ((*c)["indicator"].toBool(false), e.use == Use::Display);
        }
        // A callback is either bound already or waiting for its handler under the same name.
        const QString bound = (*c)["callback"].toString();
        // The bound name wins, and the planned one counts only when no callback is bound. For a
        // row with an empty name both must be empty, so a control that gains a planned callback
        // also needs its row changed.
        const QString named = bound.isEmpty() ? (*c)["planned_callback"].toString() : bound;
        EXPECT_EQ(named.toStdString(), e.callback);
    }
}

TEST_F(ResourceFile, ControlIdsArePositiveAndUniquePerPanel)
{
    for (const QJsonObject& p : Panels()) {
        std::set<int> seen;
        for (const QJsonObject& c : Controls(p)) {
            const int id = c["id"].toInt();
            // A missing or non-numeric id reads as 0, so this catches those as well as negative
            // ids.
            EXPECT_GT(id, 0) << "panel " << p["resource"].toInt();
            // The second member returned by insert is false when the id was already in the set,
            // which is how a duplicate within the panel shows. The set starts afresh for each
            // panel, as different panels may use the same ids.
            EXPECT_TRUE(seen.insert(id).second) << "panel " << p["resource"].toInt() << " id " << id;
        }
    }
}

TEST_F(ResourceFile, EveryControlWithItsLabelAndUnitLiesInsideItsPanel)
{
    for (const QJsonObject& p : Panels())
        for (const QJsonObject& c : Controls(p)) {
            const Rect r = Footprint(c);
            EXPECT_TRUE(PanelRect(p).Contains(r))
                << "panel " << p["resource"].toInt() << " control " << c["id"].toInt() << " " << Describe(r);
        }
}

// Pairs that share a place on purpose: only one of them is shown at a time.
struct Overlay {
    // The order of a and b does not matter, since IsOverlay compares both ways round.
    int panel, a, b;
};
// Three graphs share one place, and three rows are needed because the lookup knows only listed
// pairs: from A with B and A with C it does not conclude B with C. A fourth graph in that place
// would need three more rows.
const Overlay kOverlays[] = {
    {PANEL, PANEL_VIDEOGRAPH, PANEL_SPAREGRAPH},
    {PANEL, PANEL_VIDEOGRAPH, PANEL_ROLLGRAPH},
    {PANEL, PANEL_SPAREGRAPH, PANEL_ROLLGRAPH},
    {DIAG, DIAG_PTRIG_AUTOTHD, DIAG_PTRIG_THD},
};
// A control that may cover whatever lies beneath it. Unlike an Overlay, which excuses one pair, an
// entry here excuses the control from overlap with the whole panel.
struct Floating {
    int panel, id;
};
const Floating kFloating[] = {{PANEL, PANEL_HELP1}, {PANEL, PANEL_HELP2}, {CONN, CONN_HELP}};

// Accepts the pair in either order, because the caller passes ids in the order of the file, which
// need not be that of the table.
bool IsOverlay(int panel, int a, int b)
{
    return std::ranges::any_of(kOverlays, [&](const Overlay& o) {
        return o.panel == panel && ((o.a == a && o.b == b) || (o.a == b && o.b == a));
    });
}
bool IsFloating(int panel, int id)
{
    return std::ranges::any_of(kFloating, [&](const Floating& f) { return f.panel == panel && f.id == id; });
}

// Hidden controls are checked too: each of them is shown at some time, and must then fit.
// A decoration may frame controls that lie wholly inside it.
TEST_F(ResourceFile, NoTwoControlsOverlapExceptDeliberateOverlays)
{
    for (const QJsonObject& p : Panels()) {
        const int panel = p["resource"].toInt();
        const std::vector<QJsonObject> cs = Controls(p);
        // Starting j after i visits each pair once and keeps a control from being compared with
        // itself.
        for (size_t i = 0; i < cs.size(); ++i)
            for (size_t j = i + 1; j < cs.size(); ++j) {
                const int a = cs[i]["id"].toInt(), b = cs[j]["id"].toInt();
                if (IsFloating(panel, a) || IsFloating(panel, b) || IsOverlay(panel, a, b))
                    continue;
                const Rect ra = Footprint(cs[i]), rb = Footprint(cs[j]);
                if (!ra.Intersects(rb))
                    continue;
                // The frame must hold the whole footprint, label and unit included. With a frame
                // at top 100, a labelled numeric at top 110 reaches up to 94, crosses the frame's
                // edge and is reported, although the field itself lies inside.
                const bool framed = (cs[i]["kind"] == "decoration" && ra.Contains(rb)) ||
                                    (cs[j]["kind"] == "decoration" && rb.Contains(ra));
                EXPECT_TRUE(framed) << "panel " << panel << ": control " << a << " " << Describe(ra)
                                    << " overlaps control " << b << " " << Describe(rb);
            }
    }
}

TEST_F(ResourceFile, OfEachOverlayAtMostOneIsVisibleAtStart)
{
    for (const Overlay& o : kOverlays) {
        const auto a = Control(o.panel, o.a), b = Control(o.panel, o.b);
        ASSERT_TRUE(a && b);
        // Both may be hidden at the start, so a place shared by graphs can be empty as far as this
        // line is concerned.
        EXPECT_FALSE(Visible(*a) && Visible(*b)) << "panel " << o.panel << ": " << o.a << " and " << o.b;
    }
    // Stricter than the loop: exactly one of these two must be shown, so neither both nor none.
    // The dereferences rely on the loop having asserted that both exist, which holds as long as
    // the pair stays in kOverlays.
    EXPECT_NE(Visible(*Control(DIAG, DIAG_PTRIG_AUTOTHD)), Visible(*Control(DIAG, DIAG_PTRIG_THD)));
}

TEST_F(ResourceFile, ChildPanelsFitTheirPlaceAndLeaveTheMainPanelControlsUncovered)
{
    const auto main = Panel(PANEL);
    ASSERT_TRUE(main);
    const Rect mainRect = PanelRect(*main);
    // Begins as an empty rectangle at the children's common corner and grows to the largest width
    // and height among them. Since they all start at this corner, the result covers each of them.
    Rect childArea{CHILD_LEFT, CHILD_TOP, CHILD_LEFT, CHILD_TOP};
    for (int resource : {PARA1, PARA2, DIAG, CALIB}) {
        const auto p = Panel(resource);
        ASSERT_TRUE(p);
        const Rect r{CHILD_LEFT, CHILD_TOP, CHILD_LEFT + (*p)["width"].toInt(), CHILD_TOP + (*p)["height"].toInt()};
        // With the main panel at 780 by 548, a child placed at left 8 and top 105 may be at most
        // 772 wide and 443 high.
        EXPECT_TRUE(mainRect.Contains(r)) << "panel " << resource << " " << Describe(r);
        childArea.right = std::max(childArea.right, r.right);
        childArea.bottom = std::max(childArea.bottom, r.bottom);
    }
    // The connection dialog is a window of its own, placed from the main panel's corner.
    const auto conn = Panel(CONN);
    ASSERT_TRUE(conn);
    EXPECT_EQ((*conn)["window"].toString(), "dialog");

    for (const QJsonObject& c : Controls(*main)) {
        if (IsFloating(PANEL, c["id"].toInt()))
            continue;
        // Hidden controls are included, and labels count: if the child area ends at 300, a
        // labelled numeric at top 310 starts at 294 and fails.
        EXPECT_FALSE(Footprint(c).Intersects(childArea))
            << "control " << c["id"].toInt() << " " << Describe(Footprint(c)) << " lies under the child panels";
    }
}

TEST_F(ResourceFile, HeaderStripLeavesRoomForTheNameAndVersionLabels)
{
    // Name label at left 20, top 20 (18 pt), version label at left 140, top 26 (11 pt).
    const Rect labels{20, 20, 240, 46};
    const auto header = Control(PANEL, PANEL_HEADER);
    ASSERT_TRUE(header);
    EXPECT_TRUE(Footprint(*header).Contains(labels));
    // Panel can be dereferenced here without a check, because the header found above proves that
    // the panel exists.
    for (const QJsonObject& c : Controls(*Panel(PANEL))) {
        const int id = c["id"].toInt();
        // The header is left out since it has to lie under the labels. Unlike in the overlap test,
        // controls hidden at the start are skipped too.
        if (id != PANEL_HEADER && Visible(c) && !IsFloating(PANEL, id)) {
            EXPECT_FALSE(Footprint(c).Intersects(labels)) << "control " << id;
        }
    }
}

// Captions, ring items and multi-line messages must fit the control that shows them.
TEST_F(ResourceFile, CaptionsAndItemsFitTheirControls)
{
    for (const QJsonObject& p : Panels())
        for (const QJsonObject& c : Controls(p)) {
            SCOPED_TRACE("panel " + std::to_string(p["resource"].toInt()) + " control " +
                         std::to_string(c["id"].toInt()));
            const QString kind = c["kind"].toString();
            const int width = c["width"].toInt(), height = c["height"].toInt();
            if (kind == "command_button" || kind == "toggle_button") {
                // A button reading "AUTO" needs 36 + 12 = 48 pixels.
                EXPECT_LE(TextWidth(c["label"].toString()) + BUTTON_PAD, width);
                EXPECT_GE(height, 20);
            } else if (kind == "radio_button" || kind == "check_box") {
                EXPECT_LE(TextWidth(c["label"].toString()) + TICK_PAD, width);
            } else if (kind == "ring") {
                // Each item is measured, not just the one selected at the start, as the user can
                // pick any of them. "115200" needs 6 * 7 + 24 = 66 pixels.
                for (const QJsonValue& it : c["items"].toArray())
                    EXPECT_LE(TextWidth(it["label"].toString()) + RING_ARROW, width) << it["label"].toString().toStdString();
            } else if (kind == "text_msg") {
                // A "text" key takes precedence even when it is empty; the label is used only when
                // the key is absent.
                const QString text = c.contains("text") ? c["text"].toString() : c["label"].toString();
                EXPECT_LE(TextWidth(text), width);
                // Lines are counted as line breaks plus one, and two pixels of shortfall are
                // tolerated: two lines need 32, so a height of 30 passes and 29 fails.
                EXPECT_LE(LINE_HEIGHT * (text.count('\n') + 1), height + 2);
            }
        }
}

struct RingValues {
    int panel, id;
    std::vector<int> values;
    std::vector<const char*> labels; // empty: labels free
};

TEST_F(ResourceFile, RingsOfferExactlyTheValuesTheSensorKnows)
{
    // The baud rate ring stores positions 0 to 4 and only its labels name the speeds, whereas the
    // averaging and filter rings store the numbers themselves. Labels are listed just where their
    // wording is checked too.
    const RingValues rings[] = {
        {PARA1, PARA1_EVALMODE, {0, 1, 2, 3, 4}, {}},
        {PARA1, PARA1_TRIGMODE, {0, 1, 2, 3, 4}, {}},
        {PARA1, PARA1_POLARITY, {0, 1}, {}},
        {PARA1, PARA1_ZOOMMODE, {0, 1, 2, 3}, {}},
        {PARA1, PARA1_AVERAGE, {1, 2, 4, 8, 16, 32, 64, 128, 256}, {}},
        {PARA1, PARA1_ANAMODE, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {PARA2, PARA2_VTHDMODE, {0, 1}, {"FIXED", "AUTO"}},
        {PARA2, PARA2_FILTER, {0, 2, 4, 8, 16, 32, 64}, {}},
        {PARA2, PARA2_THDSELECT, {1, 2}, {}},
        {DIAG, DIAG_PTRIG_MODE, {0, 1, 2}, {"OFF", "FIX", "AUTO"}},
        {CONN, CONN_BAUDRATE, {0, 1, 2, 3, 4}, {"9600", "19200", "38400", "57600", "115200"}},
    };
    for (const RingValues& r : rings) {
        SCOPED_TRACE("panel " + std::to_string(r.panel) + " ring " + std::to_string(r.id));
        const auto c = Control(r.panel, r.id);
        ASSERT_TRUE(c);
        std::vector<int> values;
        std::vector<std::string> labels;
        for (const QJsonValue& it : (*c)["items"].toArray()) {
            values.push_back(it["value"].toInt());
            labels.push_back(it["label"].toString().toStdString());
        }
        // Compares the whole sequence, so an extra, missing or reordered item fails, not only a
        // wrong value.
        EXPECT_EQ(values, r.values);
        if (!r.labels.empty()) {
            // Converted to std::string first, because comparing const char pointers would compare
            // addresses instead of text.
            EXPECT_EQ(labels, std::vector<std::string>(r.labels.begin(), r.labels.end()));
        }
    }
}

TEST_F(ResourceFile, EveryRingStartsOnOneOfItsItems)
{
    for (const QJsonObject& p : Panels())
        for (const QJsonObject& c : Controls(p)) {
            if (c["kind"] != "ring")
                continue;
            const QJsonArray items = c["items"].toArray();
            // Must come before the next line, since first() needs an array with at least one
            // element.
            ASSERT_FALSE(items.isEmpty()) << "ring " << c["id"].toInt();
            // A ring without a start value is taken to start on its first item and then passes.
            // The value is an item's stored value and not its position: in the averaging ring 4 is
            // valid and 3 is not.
            const int value = c["value"].toInt(items.first()["value"].toInt());
            EXPECT_TRUE(std::ranges::any_of(items, [&](const QJsonValue& it) { return it["value"].toInt() == value; }))
                << "panel " << p["resource"].toInt() << " ring " << c["id"].toInt();
        }
}

// An empty optional means that the property is not checked for this control; it does not demand
// that the key be absent from the file.
struct NumberSpec {
    int panel, id;
    const char* dataType;
    std::optional<int> precision;
    std::optional<double> min, max;
    const char* unit; // nullptr: any
};

TEST_F(ResourceFile, NumericFieldsAndSlidersHaveTheirTypesRangesAndUnits)
{
    const NumberSpec specs[] = {
        {PANEL, PANEL_EBEG, "u16", {}, {}, {}, "pixel"},
        {PANEL, PANEL_EEND, "u16", {}, {}, {}, "pixel"},
        {PANEL, PANEL_MM, "double", 3, {}, {}, "mm"},
        {PANEL, PANEL_PIXEL, "u16", {}, {}, {}, "pixel"},
        {PANEL, PANEL_TOLUP_MM, "double", 2, {}, {}, "mm"},
        {PANEL, PANEL_TOLLO_MM, "double", 2, {}, {}, "mm"},
        {PANEL, PANEL_LEDGE, "u16", {}, {}, {}, "pixel"},
        {PANEL, PANEL_REDGE, "u16", {}, {}, {}, "pixel"},
        {PARA1, PARA1_TOLLO, "u16", {}, {}, {}, "pixel"},
        {PARA1, PARA1_TOLUP, "u16", {}, {}, {}, "pixel"},
        {PARA2, PARA2_POWER, "u16", {}, 0, 1000, nullptr},
        {PARA2, PARA2_VTHD, "int", {}, 10, 950, nullptr},
        {PARA2, PARA2_TEACHVALUE, "u16", {}, {}, {}, "pixel"},
        {DIAG, DIAG_PTRIG_THD, "u16", {}, 0, 1000, nullptr},
        {CALIB, CALIB_OFFSET, "float", 1, {}, {}, nullptr},
        {CALIB, CALIB_SLOPE, "float", 3, {}, {}, nullptr},
        {CONN, CONN_PORT, "u16", {}, 1, 255, nullptr},
    };
    for (const NumberSpec& s : specs) {
        SCOPED_TRACE("panel " + std::to_string(s.panel) + " control " + std::to_string(s.id));
        const auto c = Control(s.panel, s.id);
        ASSERT_TRUE(c);
        EXPECT_EQ((*c)["data_type"].toString().toStdString(), s.dataType);
        if (s.precision) {
            // The default of -1 matches no precision in the table, so a missing key fails instead
            // of passing by chance.
            EXPECT_EQ((*c)["precision"].toInt(-1), *s.precision);
        }
        if (s.min) {
            EXPECT_EQ((*c)["min"].toDouble(-1e300), *s.min);
        }
        if (s.max) {
            EXPECT_EQ((*c)["max"].toDouble(1e300), *s.max);
        }
        if (s.unit) {
            EXPECT_EQ((*c)["unit"].toString().toStdString(), s.unit);
        }
    }
    // Whatever the range, the start value lies inside it.
    for (const QJsonObject& p : Panels())
        for (const QJsonObject& c : Controls(p))
            if ((c["kind"] == "numeric" || c["kind"] == "slider") && c.contains("min") && c.contains("max")) {
                // Without a start value the minimum stands in for it, so the check then fails only
                // if the limits are the wrong way round. For a range of 10 to 950, a start value
                // of 5 fails.
                const double v = c["value"].toDouble(c["min"].toDouble());
                EXPECT_TRUE(v >= c["min"].toDouble() && v <= c["max"].toDouble())
                    << "panel " << p["resource"].toInt() << " control " << c["id"].toInt();
            }
}

TEST_F(ResourceFile, StartStateMatchesTheProgramsDefaults)
{
    // One row names a control, the JSON key to read and the expected number. Booleans are written
    // as 0 and 1 so that flags and values fit in the same table.
    struct State {
        int panel, id;
        const char* key;
        int expected;
    };
    const State states[] = {
        {PANEL, PANEL_RAM, "value", 1},
        {PANEL, PANEL_EEPROM, "value", 0},
        {PANEL, PANEL_FILE, "value", 0},
        {PANEL, PANEL_TOGG_PARA1, "value", 1},
        {PANEL, PANEL_TOGG_DIAG, "value", 0},
        {PANEL, PANEL_TOGG_PARA2, "value", 0},
        {PANEL, PANEL_TOGG_CALIB, "value", 0},
        {PANEL, PANEL_CONNECT, "value", 0},
        {CONN, CONN_BAUDRATE, "value", 1},
        {CONN, CONN_PORT, "value", 1},
        {PANEL, PANEL_HELP1, "visible", 0},
        {PANEL, PANEL_HELP2, "visible", 0},
        {CONN, CONN_HELP, "visible", 0},
        {PANEL, PANEL_SPAREGRAPH, "visible", 0},
        {PANEL, PANEL_LOGO, "visible", 0},
        {PANEL, PANEL_ANAVALUE, "visible", 0},
        {PANEL, PANEL_ANAMAX, "visible", 0},
        {PANEL, PANEL_ANAMIN, "visible", 0},
        {PANEL, PANEL_RESET, "visible", 0},
        {PANEL, PANEL_ANAFRAME, "visible", 0},
        {PARA2, PARA2_SAVETHD, "dimmed", 1},
        {PARA2, PARA2_THDSELECT, "dimmed", 1},
    };
    for (const State& s : states) {
        const auto c = Control(s.panel, s.id);
        ASSERT_TRUE(c) << s.panel << "/" << s.id;
        const QJsonValue v = (*c)[s.key];
        // Brings booleans and numbers to one int. When the key is absent the default applies: 1
        // for "visible", in line with Visible(), and 0 for the others. So a help text without a
        // "visible" key reads as 1 and fails its row, and a missing "dimmed" fails where 1 is
        // expected.
        const int actual = v.isBool() ? int(v.toBool()) : v.isDouble() ? v.toInt() : (std::string(s.key) == "visible");
        EXPECT_EQ(actual, s.expected) << "panel " << s.panel << " control " << s.id << " " << s.key;
    }
}

TEST_F(ResourceFile, DiagnosticsLedsCarryTheirTexts)
{
    // The texts are compared character by character, including the run of spaces after ">=3".
    // Their length also counts in the layout tests: "1-edge : misalignment?" measures 162, so its
    // footprint reaches 167 pixels past the LED, and a longer wording may leave the panel or hit a
    // neighbour.
    const std::map<int, std::string> texts = {
        {DIAG_VLOW_ERR, "video-low-limit-error"},
        {DIAG_EDGES3, ">=3    : 3 edges or more!"},
        {DIAG_EDGES2, "2-edges: particle in beam?"},
        {DIAG_EDGES1, "1-edge : misalignment?"},
    };
    for (const auto& [id, text] : texts) {
        const auto c = Control(DIAG, id);
        ASSERT_TRUE(c) << id;
        EXPECT_EQ((*c)["label"].toString().toStdString(), text);
    }
}

} // namespace
