#include "framework/VisaInstrument.h"

#include "framework/Failure.h"
#include "framework/NumberText.h"

namespace qel900 {

namespace {

// Command, one blank, the value, and a NUL that IEEE 488.2 reads as white
// space: "CURR 1.5" goes out as its eight characters, NUL and the terminator.
std::string composed(const std::string& command, const std::string& valueText)
{
    std::string text;
    text.reserve(command.size() + valueText.size() + 2);
    text += command;
    text += ' ';
    text += valueText;
    text += '\0';
    return text;
}

} // namespace

template <typename Exchange> void VisaInstrument::checked(Exchange&& exchange)
{
    try {
        exchange();
    } catch (const Failure&) {
        // A refused query gets no reply and times out; asking the instrument
        // first lets its own report replace the bare VISA status.
        if (errorCheckingEnabled) {
            checkInstrumentError();
        }
        throw;
    }
    if (errorCheckingEnabled) {
        checkInstrumentError();
    }
}

void VisaInstrument::send(const std::string& command)
{
    checked([&] { session.write(command); });
}

void VisaInstrument::sendBool(const std::string& command, ViBoolean value)
{
    send(composed(command, integerText(static_cast<ViInt32>(value))));
}

void VisaInstrument::sendInt(const std::string& command, ViInt32 value)
{
    send(composed(command, integerText(value)));
}

void VisaInstrument::sendReal(const std::string& command, ViReal64 value)
{
    send(composed(command, realText(value)));
}

std::string VisaInstrument::query(const std::string& command)
{
    std::string reply;
    checked([&] {
        session.write(command);
        session.read(reply);
    });
    return reply;
}

void VisaInstrument::queryInto(const std::string& command, ReplyText& text)
{
    checked([&] {
        session.write(command);
        session.read(text);
    });
}

ReplyStream VisaInstrument::queryStream(const std::string& command)
{
    return ReplyStream(query(command));
}

void VisaInstrument::queryList(const std::string& command, bool unquoteEach, std::vector<std::string>& fields)
{
    const std::string reply = query(command);
    fields.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = reply.find(',', start);
        if (comma == std::string::npos) {
            fields.push_back(reply.substr(start));
            break;
        }
        fields.push_back(reply.substr(start, comma - start));
        start = comma + 1;
    }
    if (unquoteEach) {
        for (auto& field : fields) {
            field = unquote(field);
        }
    }
}

std::string VisaInstrument::unquote(const std::string& text)
{
    if (text.size() < 2) {
        return std::string();
    }
    return text.substr(1, text.size() - 2);
}

void VisaInstrument::checkRange(const Param<ViInt32>& value, ViInt32 minimum, ViInt32 maximum) const
{
    if (value.value < minimum || value.value > maximum) {
        fail(value.errorCode);
    }
}

void checkNonNegative(const Param<ViInt32>& value)
{
    if (value.value < 0) {
        fail(value.errorCode);
    }
}

} // namespace qel900
