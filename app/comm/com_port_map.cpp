/*
 * Turns COM numbers into device paths, probes them, and builds the link for a machine row.
 * Probing, scanning and direct links share ComPortDevice, so a [Ports] mapping applies to them
 * alike. Settings are looked up again on each call; nothing is kept here.
 */
#include "app/comm/com_port_map.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/comm/modem_link.h"
#include "app/comm/serial_link.h"
#include "app/comm/tcp_link.h"
#include "app/core/code_page.h"
#include "app/core/ini_file.h"

namespace vantrel {

QString ComPortDevice(const TIniFile& ini, int comPort) {
  const std::string key = "COM" + std::to_string(comPort);
  const std::string mapped = ini.ReadString("Ports", key, "");
  if (!mapped.empty()) return FromWindows1252(mapped);
  return QStringLiteral("/dev/ttyS%1").arg(comPort - 1);
}

bool IsComPortAvailable(const TIniFile& ini, int comPort) {
  // Without this, an unmapped COM 0 would probe /dev/ttyS-1.
  if (comPort < 1) return false;
  const QByteArray path = ComPortDevice(ini, comPort).toLocal8Bit();
  // O_NONBLOCK keeps the open from waiting for a carrier; O_NOCTTY keeps the port from becoming
  // the controlling terminal.
  const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::vector<int> AvailableComPorts(const TIniFile& ini, int last, void (*probed)(),
                                   const QStringList& held) {
  std::vector<int> ports;
  for (int n = 1; n <= last; ++n) {
    // The held test comes first, so a held device is not opened again.
    if (held.contains(ComPortDevice(ini, n)) || IsComPortAvailable(ini, n)) ports.push_back(n);
    if (probed) probed();
  }
  return ports;
}

std::unique_ptr<TRegisterLink> MakeRegisterLink(const TMachineRow& row, const TIniFile& ini) {
  switch (row.CommType) {
    case ctDialUp:
      return std::make_unique<TModemLink>(ModemDevice(ini, row.ModemName), row.BaudRate,
                                          row.Phone);
    case ctTCP:
      return std::make_unique<TTcpLink>(row.TCPPort);
    // Any other CommType, not just ctDirect, gets a serial link.
    default:
      return std::make_unique<TSerialLink>(ComPortDevice(ini, row.CommPort), row.BaudRate);
  }
}

}  // namespace vantrel
