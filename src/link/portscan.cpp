// Port listing and sensor scan over the link's own line check and identification reads.
#include "link/portscan.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <cstdio>

#include "link/com232.h"
#include "link/ops.h"
#include "platform/serial.h"
#include "platform/serial_names.h"

namespace {

// What the identification reads overwrite; a scan puts it back.
struct IdentSnapshot {
    Text72 version = szVersion, status = szStatus;
    std::array<uint16_t, 11> words{ccdtype, ccdmaxpixel, ccdresolution, pcbtype, ccdvirtpixel,
                                   ccdsubpixel, ccdpixB, ccdpixE, softversion, hwtype, adcmax};
    int rx = rx_flag;
    std::array<uint16_t, 16> words16 = pp;

    void Restore() const
    {
        szVersion = version;
        szStatus = status;
        uint16_t* const fields[] = {&ccdtype, &ccdmaxpixel, &ccdresolution, &pcbtype, &ccdvirtpixel,
                                    &ccdsubpixel, &ccdpixB, &ccdpixE, &softversion, &hwtype, &adcmax};
        for (size_t i = 0; i < words.size(); ++i)
            *fields[i] = words[i];
        rx_flag = rx;
        pp = words16;
    }
};

// The model's name, or what is known of an unknown one.
std::string ModelOrClass()
{
    const std::string name = ModelName();
    return name != "unknown" ? name : "model " + std::to_string(ccdtype) + "/" + std::to_string(hwtype);
}

// Line check, firmware text and (for the served family) the hardware frame on the open port.
std::optional<SensorHit> Identify(const std::string& device, int baudIndex)
{
    if (CheckComLine(rs232port) != 1)
        return std::nullopt;
    SensorHit hit{device, baudIndex, "no identification", "", "", ""};
    if (GetVERSIONInfo() < 72)
        return hit;
    hit.firmwareText = TextOf(szVersion);
    if (!IsServedFirmware(hit.firmwareText)) {
        hit.summary = "other sensor family";
        return hit;
    }
    if (ReadHardwareFrame() == 1) {
        hit.model = ModelName();
        hit.firmware = FirmwareVersionText(softversion);
        hit.summary = ModelOrClass() + ", firmware V" + hit.firmware;
    }
    return hit;
}

} // namespace

std::vector<SerialPortEntry> ListSerialPorts()
{
    std::vector<SerialPortEntry> list;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry e;
        e.device = ShownPortName(info.systemLocation().toStdString());
        e.description = info.description().toStdString();
        e.manufacturer = info.manufacturer().toStdString();
        if (info.hasVendorIdentifier())
            e.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            e.productId = info.productIdentifier();
        list.push_back(std::move(e));
    }
    TidyPortList(list);
    return list;
}

void TidyPortList(std::vector<SerialPortEntry>& list)
{
    // COM2 before COM10; other names as they sort.
    const auto before = [](const SerialPortEntry& a, const SerialPortEntry& b) {
        const int na = ComNumberOf(a.device), nb = ComNumberOf(b.device);
        if (na > 0 && nb > 0)
            return na < nb;
        return na != nb ? na > 0 : a.device < b.device;
    };
    for (SerialPortEntry& e : list)
        e.device = ShownPortName(e.device);
    std::stable_sort(list.begin(), list.end(), before);
    // One line a device: what one listing of it lacks, another may tell.
    std::vector<SerialPortEntry> kept;
    for (SerialPortEntry& e : list) {
        if (kept.empty() || kept.back().device != e.device) {
            kept.push_back(std::move(e));
            continue;
        }
        SerialPortEntry& k = kept.back();
        if (k.description.empty())
            k.description = e.description;
        if (k.manufacturer.empty())
            k.manufacturer = e.manufacturer;
        if (!k.vendorId || !k.productId) {
            k.vendorId = e.vendorId;
            k.productId = e.productId;
        }
    }
    list = std::move(kept);
}

std::string UsbIds(const SerialPortEntry& port)
{
    if (!port.vendorId || !port.productId)
        return {};
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", *port.vendorId, *port.productId);
    return ids;
}

std::string PortLine(const SerialPortEntry& port)
{
    // A tab or line end inside a field would break the columns.
    auto clean = [](std::string s) {
        std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
        return s;
    };
    return clean(port.device) + '\t' + clean(port.description) + '\t' + clean(port.manufacturer) + '\t' +
           UsbIds(port);
}

std::vector<SensorHit> ScanForSensors(std::span<const std::string> devices,
                                      std::span<const int> baudIndices, const ScanProgress& progress,
                                      const ScanFound& found)
{
    const IdentSnapshot before;
    std::vector<SensorHit> hits;
    CloseCom(rs232port);
    bool go = true;
    for (const std::string& device : devices) {
        for (int baud : baudIndices) {
            if (!go || (progress && !(go = progress(device, baud))))
                break;
            if (OpenLinePort(rs232port, baud, device) < 0)
                break; // a device that does not open at all is not tried at other rates
            std::optional<SensorHit> hit = Identify(device, baud);
            CloseCom(rs232port);
            if (hit) {
                if (found)
                    found(*hit);
                hits.push_back(std::move(*hit));
                break;
            }
        }
    }
    before.Restore();
    return hits;
}
