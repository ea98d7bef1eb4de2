#include "Instrument.h"

#include <cstdio>
#include <iostream>

namespace qel900cli {

namespace {

// The driver's own message table needs an open session, so a failed open is
// described from the few statuses that a failed open gives.
struct OpenFailureText {
  ViStatus status;
  const char* text;
};

const OpenFailureText openFailureTexts[] = {
    {VI_ERROR_RSRC_NFOUND, "resource not found"},
    {VI_ERROR_INV_RSRC_NAME, "invalid resource name"},
    {VI_ERROR_TMO, "the instrument did not answer in time"},
    {VI_ERROR_FAIL_ID_QUERY, "the instrument is not a supported KX model"},
    {VI_ERROR_CONN_LOST, "connection lost"},
    {VI_ERROR_IO, "I/O error"},
    {VI_ERROR_RSRC_BUSY, "resource busy"},
    {VI_ERROR_LIBRARY_NFOUND, "VISA library not found"},
};

std::string hexStatus(ViStatus status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace

DriverFailure::DriverFailure(const std::string& operation, ViStatus status,
                             const std::string& message,
                             std::vector<InstrumentError> instrumentErrors)
    : std::runtime_error(operation + ": " + message),
      operation_(operation),
      status_(status),
      message_(message),
      instrumentErrors_(std::move(instrumentErrors)) {}

Instrument::Instrument(const SessionOptions& options) : verbose_(options.verbose) {
  // The identity query is on: the model decides which trigger sources exist.
  ViSession vi = VI_NULL;
  const ViStatus status = qel900_init(options.resource.c_str(), VI_TRUE, VI_FALSE, &vi);
  if (verbose_) {
    std::cerr << "qel900: qel900_init(" << options.resource << ") -> " << hexStatus(status)
              << "\n";
  }
  if (status < VI_SUCCESS) {
    std::string text = "status " + hexStatus(status);
    for (const auto& known : openFailureTexts) {
      if (known.status == status) text = std::string(known.text) + " (" + hexStatus(status) + ")";
    }
    throw DriverFailure("opening " + options.resource, status, text, {});
  }
  vi_ = vi;
  open_ = true;
  // Polling "*ESR?" after every command makes the instrument's refusals
  // visible as failed calls.
  check(qel900_setInstrumentErrorDetection(vi_, QEL900_ERR_DETECT_POLL, 0),
        "qel900_setInstrumentErrorDetection");
  if (options.timeoutMs >= 0) {
    check(qel900_setTimeout(vi_, static_cast<ViInt32>(options.timeoutMs)), "qel900_setTimeout");
    check(qel900_setMeasTimeout(vi_, static_cast<ViInt32>(options.timeoutMs)),
          "qel900_setMeasTimeout");
  }
  if (options.channel) {
    // Any number goes to the instrument, which refuses a channel it lacks.
    check(qel900_setChannel(vi_, static_cast<ViInt32>(*options.channel)), "qel900_setChannel");
  }
}

Instrument::~Instrument() { close(); }

ViStatus Instrument::close() {
  if (!open_) return VI_SUCCESS;
  const ViStatus status = qel900_close(vi_);
  if (verbose_) std::cerr << "qel900: qel900_close -> " << hexStatus(status) << "\n";
  // A failed close leaves nothing the tool could do better on a second try.
  open_ = false;
  return status;
}

std::string Instrument::message(ViStatus status) {
  ViChar text[256] = {0};
  if (qel900_error_message(vi_, status, text) < VI_SUCCESS || text[0] == '\0') {
    return "status " + hexStatus(status);
  }
  return std::string(text) + " (" + hexStatus(status) + ")";
}

std::vector<InstrumentError> Instrument::drainErrors() {
  std::vector<InstrumentError> errors;
  // The queue holds at most 20 entries and an overflow note; the bound also
  // keeps a misbehaving peer from holding the tool here.
  for (int i = 0; i < 32; ++i) {
    ViInt32 code = 0;
    ViChar text[256] = {0};
    if (qel900_error_query(vi_, &code, text) < VI_SUCCESS || code == 0) break;
    errors.push_back({code, text});
  }
  return errors;
}

void Instrument::check(ViStatus status, const char* operation) {
  if (verbose_) std::cerr << "qel900: " << operation << " -> " << hexStatus(status) << "\n";
  if (status >= VI_SUCCESS) return;
  const std::string text = message(status);
  throw DriverFailure(operation, status, text, drainErrors());
}

double Instrument::measure(ViInt32 item) {
  ViReal64 value = 0.0;
  check(qel900_measure(vi_, item, &value), "qel900_measure");
  return value;
}

void Instrument::setInput(bool on) {
  check(qel900_setInputState(vi_, on ? VI_TRUE : VI_FALSE), "qel900_setInputState");
}

void Instrument::command(const std::string& text) {
  check(qel900_cmd(vi_, text.c_str()), "qel900_cmd");
}

std::string Instrument::query(const std::string& text) {
  // Long enough for any reply of this family; a longer one is cut by the driver.
  std::vector<ViChar> reply(65536, '\0');
  check(qel900_cmdString_Q(vi_, text.c_str(), static_cast<ViInt32>(reply.size()), reply.data()),
        "qel900_cmdString_Q");
  return std::string(reply.data());
}

}  // namespace qel900cli
