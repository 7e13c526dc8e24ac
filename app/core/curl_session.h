// A libcurl easy handle with the settings every transfer of the program
// shares: bounded time-outs, no signals, the extra trusted certificates, and
// the target given as parts (scheme, host, port, path) so that a host name
// from the settings can never rewrite the rest of the URL.
#pragma once

#include <curl/curl.h>

#include <string>

#include "app/core/transfer_options.h"

namespace vantrel {

class TCurlSession {
 public:
  explicit TCurlSession(const TTransferOptions& options);
  ~TCurlSession();
  TCurlSession(const TCurlSession&) = delete;
  TCurlSession& operator=(const TCurlSession&) = delete;

  bool ok() const { return curl_ != nullptr && url_ != nullptr; }
  CURL* handle() const { return curl_; }

  // Sets the target; false when a part is refused. `path` is already
  // percent-encoded.
  bool SetTarget(const char* scheme, const std::string& host, int port, const std::string& path);

  // Runs the transfer; true on success.
  bool Perform();
  // Why the last Perform failed, in libcurl's words (the server's reply
  // where it gave one); empty after a success.
  std::string ErrorText() const;

 private:
  CURL* curl_ = nullptr;
  CURLU* url_ = nullptr;
  std::string caFile_;
  char error_[CURL_ERROR_SIZE] = {};
  CURLcode code_ = CURLE_OK;
};

}  // namespace vantrel
