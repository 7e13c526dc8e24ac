/*
 * Switches a connection on or off between its events and keeps a list of client datasets without
 * owning them. Each dataset is listed once, and free notifications take it off the list when it is
 * destroyed.
 */
#include "classlib/dataset/custom_connection.h"

#include <algorithm>

#include "classlib/dataset/data_set.h"

namespace classlib {

TCustomConnection::~TCustomConnection() {
  Destroying();
  // Iterates over a copy, so the loop does not depend on clients_ staying unchanged during the
  // calls.
  for (TDataSet* client : std::vector<TDataSet*>(clients_)) RemoveFreeNotification(client);
  clients_.clear();
}

void TCustomConnection::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (value) {
    Fire(BeforeConnect);
    // If DoConnect throws, the exception passes through and AfterConnect is not fired.
    DoConnect();
    Fire(AfterConnect);
  } else {
    Fire(BeforeDisconnect);
    DoDisconnect();
    Fire(AfterDisconnect);
  }
}

void TCustomConnection::RegisterClient(TDataSet* dataSet) {
  if (dataSet == nullptr || std::find(clients_.begin(), clients_.end(), dataSet) != clients_.end())
    return;
  clients_.push_back(dataSet);
  FreeNotification(dataSet);
}

void TCustomConnection::UnRegisterClient(TDataSet* dataSet) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), dataSet), clients_.end());
  RemoveFreeNotification(dataSet);
}

void TCustomConnection::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove)
    clients_.erase(std::remove(clients_.begin(), clients_.end(), component), clients_.end());
}

}  // namespace classlib
