#ifndef QEL900_FRAMEWORK_VISA_INSTRUMENT_H
#define QEL900_FRAMEWORK_VISA_INSTRUMENT_H

#include <string>
#include <vector>

#include "framework/Param.h"
#include "framework/ReplyStream.h"
#include "framework/ReplyText.h"
#include "framework/StatusRecorder.h"
#include "framework/VisaSession.h"

namespace qel900 {

// The virtual base of every driver class: one VISA session, one recorder, one
// error-checking flag, and the command layer through which every command and
// query of the driver travels.
class VisaInstrument {
public:
    VisaInstrument() { session.setRecorder(&recorder); }
    VisaInstrument(const VisaInstrument&) = delete;
    VisaInstrument& operator=(const VisaInstrument&) = delete;

    virtual void checkInstrumentError() = 0;

    // Command layer.
    void send(const std::string& command);
    void sendBool(const std::string& command, ViBoolean value);
    void sendInt(const std::string& command, ViInt32 value);
    void sendReal(const std::string& command, ViReal64 value);
    std::string query(const std::string& command);
    // A query whose reply goes to text, which may be the caller's buffer.
    void queryInto(const std::string& command, ReplyText& text);
    ReplyStream queryStream(const std::string& command);
    void queryList(const std::string& command, bool unquoteEach, std::vector<std::string>& fields);
    static std::string unquote(const std::string& text);

    void checkRange(const Param<ViInt32>& value, ViInt32 minimum, ViInt32 maximum) const;

    VisaSession session;
    StatusRecorder recorder;
    bool errorCheckingEnabled = false;

protected:
    ~VisaInstrument() = default;

private:
    // The one place where a failed or finished exchange meets the instrument
    // error check.
    template <typename Exchange> void checked(Exchange&& exchange);
};

void checkNonNegative(const Param<ViInt32>& value);

} // namespace qel900

#endif
