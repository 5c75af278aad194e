// Stand-in for the virtual sensor's line until it has a transport on Windows: the model
// builds, the sensor does not start (and says so). Compiled only into a Windows build whose
// src/sim/line.cpp still needs a pseudo-terminal (see CMakeLists.txt).
#include "sim/sim.h"

namespace sim {

struct VirtualSensor::Impl {
    SimConfig cfg;
};

VirtualSensor::VirtualSensor(SimConfig cfg) : d(std::make_unique<Impl>()) { d->cfg = std::move(cfg); }
VirtualSensor::~VirtualSensor() = default;
bool VirtualSensor::start(std::string& error)
{
    error = "the virtual sensor is not available in this build";
    return false;
}
std::string VirtualSensor::devicePath() const { return {}; }
std::string VirtualSensor::openPath() const { return {}; }
void VirtualSensor::stop() {}
std::array<uint16_t, 15> VirtualSensor::ramHalf(int) const { return {}; }
std::array<uint16_t, 15> VirtualSensor::eepromHalf(int) const { return {}; }
void VirtualSensor::setRamHalf(int, const std::array<uint16_t, 15>&) {}
std::array<uint16_t, 256> VirtualSensor::xflashPage(int) const { return {}; }
std::array<uint16_t, 256> VirtualSensor::storedCurve(int) const { return {}; }
int VirtualSensor::baudIndex() const { return d->cfg.baudIndex; }
int VirtualSensor::requestCount(int) const { return 0; }
VirtualSensor::RequestMark VirtualSensor::requestMark(int) const { return {}; }
std::vector<double> VirtualSensor::takeTurnarounds() { return {}; }
int VirtualSensor::totalRequests() const { return 0; }
bool VirtualSensor::unplugged() const { return false; }
void VirtualSensor::plugIn() {}
void VirtualSensor::setFrozen(bool) {}
void VirtualSensor::setUncovered(bool) {}
void VirtualSensor::setParticle(bool) {}
void VirtualSensor::setEdge(double) {}
void VirtualSensor::setIn0(bool) {}
void VirtualSensor::setFault(int, Fault) {}
void VirtualSensor::clearFaults() {}

} // namespace sim
