/*
 * Wraps one libcurl easy handle and one URL handle for a blocking transfer. The constructor
 * applies the shared options, SetTarget fills the URL handle and attaches it, and Perform runs the
 * transfer and keeps its result code for ErrorText. Callers add protocol options through handle()
 * before Perform.
 */
#include "app/core/curl_session.h"

#include <mutex>

namespace vantrel {

bool CurlHasTls() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
}

TCurlSession::TCurlSession(const TTransferOptions& options) {
  // Global set-up must run once per process, even when several threads create their first session
  // together.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
  url_ = curl_url();
  if (!ok()) return;
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, options.ConnectTimeoutSeconds);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, options.TotalTimeoutSeconds);
  // Gives up when the speed stays below one byte per second for StallSeconds.
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, options.StallSeconds);
  if (!options.CaFile.isEmpty()) {
    caFile_ = options.CaFile.toLocal8Bit().toStdString();
    curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile_.c_str());
  }
}

// The easy handle refers to the URL handle, so it is released first.
TCurlSession::~TCurlSession() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);  // also sends QUIT on open connections
  if (url_ != nullptr) curl_url_cleanup(url_);
}

bool TCurlSession::SetTarget(const char* scheme, const std::string& host, int port,
                             const std::string& path) {
  if (!ok() || host.empty() || port < 1 || port > 65535) return false;
  // These characters would end the host part or can't occur in it.
  if (host.find_first_of("\r\n/@?#\\ ") != std::string::npos) return false;
  std::string h = host;
  // An IPv6 address needs brackets in a URL: "::1" becomes "[::1]".
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  const std::string portText = std::to_string(port);
  return curl_url_set(url_, CURLUPART_SCHEME, scheme, 0) == CURLUE_OK &&
         curl_url_set(url_, CURLUPART_HOST, h.c_str(), 0) == CURLUE_OK &&
         curl_url_set(url_, CURLUPART_PORT, portText.c_str(), 0) == CURLUE_OK &&
         curl_url_set(url_, CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK &&
         curl_easy_setopt(curl_, CURLOPT_CURLU, url_) == CURLE_OK;
}

bool TCurlSession::Perform() {
  // Clears the previous run's message, which ErrorText would otherwise prefer over the new code's
  // text.
  error_[0] = '\0';
  code_ = ok() ? curl_easy_perform(curl_) : CURLE_FAILED_INIT;
  return code_ == CURLE_OK;
}

std::string TCurlSession::ErrorText() const {
  if (code_ == CURLE_OK) return {};
  // The buffer holds the details (the server's reply, the host that did not
  // answer) when libcurl had any; else the code's general text.
  return error_[0] != '\0' ? std::string(error_) : std::string(curl_easy_strerror(code_));
}

}  // namespace vantrel
