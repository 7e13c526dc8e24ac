// A connection component: Connected runs DoConnect or DoDisconnect, each
// between its before and after events, only when the state changes; datasets
// register as its clients so that a closing connection can close them first.
// Derived connections disconnect in their own destructors.
#pragma once

#include <functional>
#include <vector>

#include "classlib/component.h"

namespace classlib {

class TDataSet;

class TCustomConnection : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TCustomConnection* sender)>;

  explicit TCustomConnection(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TCustomConnection() override;

  bool Connected() { return GetConnected(); }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

  void RegisterClient(TDataSet* dataSet);
  void UnRegisterClient(TDataSet* dataSet);
  int DataSetCount() const { return static_cast<int>(clients_.size()); }
  TDataSet* DataSets(int index) const { return clients_.at(static_cast<size_t>(index)); }

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnected() { return false; }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void Fire(const TNotifyEvent& event) {
    if (event && !IsDestroying()) event(this);
  }
  std::vector<TDataSet*> clients_;
};

}  // namespace classlib
