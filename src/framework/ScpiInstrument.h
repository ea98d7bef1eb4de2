#ifndef QEL900_FRAMEWORK_SCPI_INSTRUMENT_H
#define QEL900_FRAMEWORK_SCPI_INSTRUMENT_H

#include <string>

#include "framework/Param.h"
#include "framework/VisaInstrument.h"

namespace qel900 {

// Any SCPI instrument reached through VISA: lifecycle, core operations,
// pass-through commands, error detection, registers and triggering. The
// virtual operations follow the alphabetical order of the exported names,
// then the three model hooks.
class ScpiInstrument : public virtual VisaInstrument {
public:
    ScpiInstrument() = default;

    virtual void abort();
    virtual void close();
    virtual void cmd(const Param<ViConstString>& command);
    virtual void cmdInt(const Param<ViConstString>& command, const Param<ViInt32>& value);
    virtual void cmdInt_Q(const Param<ViConstString>& command, const Param<ViPInt32>& result);
    virtual void cmdString_Q(const Param<ViConstString>& command, const Param<ViInt32>& size,
                             const Param<ViChar*>& result);
    virtual void dcl();
    virtual void doDelay(const Param<ViInt32>& milliseconds);
    virtual void error_message(ViStatus statusCode, const Param<ViChar*>& message);
    virtual void error_query(const Param<ViPInt32>& errorNumber, const Param<ViChar*>& errorMessage);
    virtual void getMeasTimeout(const Param<ViPInt32>& timeout);
    virtual void getRegister(const Param<ViInt32>& reg, const Param<ViPInt32>& value);
    virtual void getTimeout(const Param<ViPInt32>& timeout);
    virtual void init(const Param<ViConstRsrc>& resourceName, const Param<ViBoolean>& idQuery,
                      const Param<ViBoolean>& resetDevice);
    virtual void reset();
    virtual void revision_query(const Param<ViChar*>& driverRev, const Param<ViChar*>& instrRev);
    virtual void self_test(const Param<ViPInt32>& testResult, const Param<ViChar*>& testMessage);
    virtual void setInstrumentErrorDetection(const Param<ViInt32>& mode, const Param<ViInt32>& eventTimeout);
    virtual void setMeasTimeout(const Param<ViInt32>& timeout);
    virtual void setRegister(const Param<ViInt32>& reg, const Param<ViInt32>& value);
    virtual void setTimeout(const Param<ViInt32>& timeout);
    virtual void trigger(const Param<ViInt32>& triggerType);
    virtual void wait();
    virtual void selectModel(const std::string& model) = 0;
    virtual void prepareInstrument() = 0;
    virtual bool isSupportedModel(const std::string& model) = 0;

    void checkInstrumentError() override;

protected:
    ~ScpiInstrument() = default;

    void saveTimeout();
    void restoreTimeout();

    std::string driverRevision;
    std::string idnResponse;
    ViInt32 measTimeout = 0;
    std::string modelName;
    ViInt32 savedIoTimeout = 0;
    ViInt32 errorDetectionMode = 0;
    ViInt32 errorEventTimeout = 0;

private:
    void enableServiceRequest(const Param<ViInt32>& eventTimeout);
    void disableServiceRequest();
};

} // namespace qel900

#endif
