// The program names serial ports "COM n" (n = 1 to 50, as the machine table
// stores them). COM n is the device /dev/ttyS(n-1) unless the [Ports] section
// of the settings file maps it ("COM5=/dev/ttyUSB0").
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "app/core/machine_row.h"

namespace vantrel {

class TIniFile;
class TRegisterLink;

QString ComPortDevice(const TIniFile& ini, int comPort);

// A port is available when its device opens for reading and writing.
bool IsComPortAvailable(const TIniFile& ini, int comPort);

// The available COM numbers among 1 to `last`, ascending; `probed` (when
// given) runs after each probe, so a caller can keep its window alive. The
// devices in `held` (ports the program reads itself, which may refuse a
// second open) count as available.
std::vector<int> AvailableComPorts(const TIniFile& ini, int last = 50,
                                   void (*probed)() = nullptr, const QStringList& held = {});

// The link a machine row asks for: the COM port of a direct link, the modem
// device of a dial-up link (with the row's number), the listener on the
// row's port of a TCP link. Devices are looked up in `ini` now; nothing is
// opened.
std::unique_ptr<TRegisterLink> MakeRegisterLink(const TMachineRow& row, const TIniFile& ini);

}  // namespace vantrel
