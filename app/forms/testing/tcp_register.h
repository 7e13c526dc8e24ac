// A collection window whose register talks to it over loopback TCP, for
// tests that need the real link without a serial device.
#pragma once

#include <QHostAddress>
#include <QTcpSocket>

#include "app/comm/tcp_link.h"
#include "app/forms/collection_window.h"
#include "app/forms/window_ctrl.h"

namespace vantrel::testkit {

// Starts a window for `row` listening on a free loopback port and connects
// `reg` to it as the register; nullptr when either step fails.
inline TfrmVantrel* BeginTcpCollection(TfrmWindowCtrl& ctrl, TMachineRow row,
                                       const TCollectionContext& ctx, QTcpSocket& reg,
                                       int timeoutMs = 10000) {
  row.CommType = ctTCP;
  row.TCPPort = 0;
  TfrmVantrel* w = BeginCollection(ctrl, row, ctx);
  if (w == nullptr) return nullptr;
  reg.connectToHost(QHostAddress::LocalHost,
                    static_cast<quint16>(dynamic_cast<TTcpLink&>(w->Link()).ServerPort()));
  return reg.waitForConnected(timeoutMs) ? w : nullptr;
}

}  // namespace vantrel::testkit
