#include "framework/ScpiInstrument.h"

#include <algorithm>

#include <qel900.h>

#include "framework/ErrorMessageTable.h"
#include "framework/Failure.h"

namespace qel900 {

namespace {

constexpr const char* revisionOfThisDriver = "B.00.00";
constexpr ViInt32 initialIoTimeout = 2000;
constexpr ViInt32 initialMeasTimeout = 5000;

// The I/O timeout attribute is an unsigned 32-bit value; going through
// ViUInt32 keeps a saved VI_TMO_INFINITE (read back as -1) intact.
ViAttrState timeoutAttribute(ViInt32 milliseconds)
{
    return static_cast<ViAttrState>(static_cast<ViUInt32>(milliseconds));
}

// The model field (the second) of an IEEE 488.2 identification reply, untrimmed
// and in its own case: everything after the first comma up to the next one.
std::string extractModel(const std::string& identification)
{
    const std::size_t first = identification.find(',');
    const std::string rest = first == std::string::npos ? identification : identification.substr(first + 1);
    return rest.substr(0, rest.find(','));
}

// Size of the text buffers that carry no size, by the instrument-driver
// convention.
constexpr std::size_t driverTextBufferSize = 256;

// Copies text into such a buffer, cut to 255 characters and a NUL, so that no
// instrument reply can overrun it.
void copyDriverText(ViChar destination[], const std::string& text)
{
    const std::size_t length = std::min(text.size(), driverTextBufferSize - 1);
    std::copy_n(text.data(), length, destination);
    destination[length] = '\0';
}

} // namespace

void ScpiInstrument::init(const Param<ViConstRsrc>& resourceName, const Param<ViBoolean>& idQuery,
                          const Param<ViBoolean>& resetDevice)
{
    // No command of init is followed by an instrument error check.
    errorCheckingEnabled = false;
    session.open(resourceName.value);
    setTimeout(Param<ViInt32>{initialIoTimeout, QEL900_ERROR_PARAMETER_UNSPECIFIED});
    session.clear();
    prepareInstrument();
    driverRevision = revisionOfThisDriver;
    errorDetectionMode = QEL900_ERR_DETECT_NONE;
    // Read whether or not the identity is checked: revision_query returns it.
    idnResponse = query("*IDN?");
    measTimeout = initialMeasTimeout;
    if (idQuery.value) {
        modelName = extractModel(idnResponse);
        if (!isSupportedModel(modelName)) {
            fail(VI_ERROR_FAIL_ID_QUERY);
        }
    }
    if (resetDevice.value) {
        reset();
    }
    selectModel(modelName);
    errorCheckingEnabled = true;
}

void ScpiInstrument::close()
{
    session.close();
}

void ScpiInstrument::cmd(const Param<ViConstString>& command)
{
    send(command.value);
}

void ScpiInstrument::cmdInt(const Param<ViConstString>& command, const Param<ViInt32>& value)
{
    sendInt(command.value, value.value);
}

void ScpiInstrument::cmdInt_Q(const Param<ViConstString>& command, const Param<ViPInt32>& result)
{
    ViPInt32 target = required(result);
    queryStream(command.value).extract(*target);
}

void ScpiInstrument::cmdString_Q(const Param<ViConstString>& command, const Param<ViInt32>& size,
                                 const Param<ViChar*>& result)
{
    checkNonNegative(size);
    ViChar* target = required(result);
    if (size.value == 0) {
        query(command.value);
        return;
    }
    // Exactly size characters are written: the reply cut to size - 1, NUL-filled.
    const std::size_t room = static_cast<std::size_t>(size.value) - 1;
    // A failed query leaves the buffer holding an empty text when text goes.
    ReplyText text(target, std::min(room, VisaSession::maxReplyBytes));
    queryInto(command.value, text);
    const std::size_t length = text.placeInBuffer();
    std::fill(target + length, target + room + 1, '\0');
}

void ScpiInstrument::reset()
{
    send("*RST;*CLS");
}

void ScpiInstrument::self_test(const Param<ViPInt32>& testResult, const Param<ViChar*>& testMessage)
{
    ViPInt32 result = required(testResult);
    ViChar* message = required(testMessage);
    queryStream("*TST?").extract(*result);
    copyDriverText(message, query("SYST:ERR?"));
}

void ScpiInstrument::error_query(const Param<ViPInt32>& errorNumber, const Param<ViChar*>& errorMessage)
{
    ViPInt32 number = required(errorNumber);
    ViChar* text = required(errorMessage);
    // The number comes before the first comma; the message is all the rest,
    // commas included, without the white space around it (the CR of a CR LF
    // instrument, a blank after the comma) and one enclosing pair of quotes.
    const std::string reply = query("SYST:ERR?");
    const std::size_t comma = reply.find(',');
    ReplyStream(reply.substr(0, comma)).extract(*number);
    std::string message;
    if (comma != std::string::npos) {
        const char* const whiteSpace = " \t\r\n";
        const std::size_t first = reply.find_first_not_of(whiteSpace, comma + 1);
        if (first != std::string::npos) {
            const std::size_t last = reply.find_last_not_of(whiteSpace);
            message = reply.substr(first, last - first + 1);
        }
        if (message.size() >= 2 && message.front() == '"' && message.back() == '"') {
            message = unquote(message);
        }
    }
    copyDriverText(text, message);
}

void ScpiInstrument::error_message(ViStatus statusCode, const Param<ViChar*>& messageBuffer)
{
    ViChar* message = required(messageBuffer);
    if (const ErrorMessageRow* row = findErrorMessage(statusCode)) {
        copyDriverText(message, row->message);
        return;
    }
    std::string description;
    try {
        session.statusDesc(statusCode, description);
    } catch (const Failure&) {
        // The VISA error stays recorded and becomes the call's status.
        description = "Unknown error";
    }
    copyDriverText(message, description);
}

void ScpiInstrument::revision_query(const Param<ViChar*>& driverRev, const Param<ViChar*>& instrRev)
{
    ViChar* driverText = required(driverRev);
    ViChar* instrumentText = required(instrRev);
    copyDriverText(driverText, driverRevision);
    copyDriverText(instrumentText, idnResponse);
}

void ScpiInstrument::getTimeout(const Param<ViPInt32>& timeout)
{
    session.getAttribute(VI_ATTR_TMO_VALUE, required(timeout));
}

void ScpiInstrument::setTimeout(const Param<ViInt32>& timeout)
{
    checkNonNegative(timeout);
    session.setAttribute(VI_ATTR_TMO_VALUE, timeoutAttribute(timeout.value));
}

void ScpiInstrument::getMeasTimeout(const Param<ViPInt32>& timeout)
{
    *required(timeout) = measTimeout;
}

void ScpiInstrument::setMeasTimeout(const Param<ViInt32>& timeout)
{
    checkNonNegative(timeout);
    measTimeout = timeout.value;
}

void ScpiInstrument::saveTimeout()
{
    session.getAttribute(VI_ATTR_TMO_VALUE, &savedIoTimeout);
    session.setAttribute(VI_ATTR_TMO_VALUE, timeoutAttribute(measTimeout));
}

void ScpiInstrument::restoreTimeout()
{
    session.setAttribute(VI_ATTR_TMO_VALUE, timeoutAttribute(savedIoTimeout));
}

} // namespace qel900
