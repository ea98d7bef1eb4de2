/*
 * qel900.h - instrument driver for the KX family of programmable DC
 * electronic loads: mainframes KX310 and KX311 with plug-in channels, and the
 * single-input loads KX320, KX321, KX330 and KX331.
 *
 * Every function returns a ViStatus: VI_SUCCESS, a positive warning, or a
 * negative error. qel900_error_message turns any of them into text.
 */
#ifndef QEL900_HEADER_INCLUDED
#define QEL900_HEADER_INCLUDED

#include <visa.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The one export macro. On Windows the module-definition file names the
 * exports, so that 32-bit stdcall functions keep their plain names. */
#if defined(QEL900_BUILDING) && !defined(_WIN32) && defined(__GNUC__)
#define QEL900_API __attribute__((visibility("default")))
#else
#define QEL900_API
#endif

/* Status codes of the driver's own. */
#define QEL900_INSTR_ERROR_DETECTED (_VI_ERROR + 0x3FFC0D07L)
#define QEL900_ERROR_MODEL_UNSUPPORTED (_VI_ERROR + 0x3FFC0D08L)
#define QEL900_ERROR_PARAMETER9 (_VI_ERROR + 0x3FFC0D20L)
#define QEL900_ERROR_PARAMETER10 (_VI_ERROR + 0x3FFC0D21L)
#define QEL900_ERROR_PARAMETER11 (_VI_ERROR + 0x3FFC0D22L)
#define QEL900_ERROR_PARAMETER_UNSPECIFIED (_VI_ERROR + 0x3FFC0D30L)

/* Instrument error detection modes (qel900_setInstrumentErrorDetection). */
#define QEL900_ERR_DETECT_NONE (0L)
#define QEL900_ERR_DETECT_POLL (1L)
#define QEL900_ERR_DETECT_SRQ (2L)

/* Register codes (qel900_getRegister, qel900_setRegister). */
#define QEL900_REG_ESE (3L)
#define QEL900_REG_ESR (4L)
#define QEL900_REG_SRE (5L)
#define QEL900_REG_STB (6L)
#define QEL900_REG_OPER (7L)
#define QEL900_REG_OPER_COND (8L)
#define QEL900_REG_OPER_ENAB (9L)
#define QEL900_REG_OPER_NTR (10L)
#define QEL900_REG_OPER_PTR (11L)
#define QEL900_REG_QUES (12L)
#define QEL900_REG_QUES_COND (13L)
#define QEL900_REG_QUES_ENAB (14L)
#define QEL900_REG_QUES_NTR (15L)
#define QEL900_REG_QUES_PTR (16L)

/* Trigger codes (qel900_trigger). */
#define QEL900_TRIGGER_TRG (17L)
#define QEL900_TRIGGER_IMM (18L)

/* Item codes: each names one SCPI header in its plain, MAX or MIN form. */
#define QEL900_CHAN (2000L)
#define QEL900_CHAN_MAX (2001L)
#define QEL900_CHAN_MIN (2002L)
#define QEL900_CURR (2003L)
#define QEL900_CURR_MAX (2004L)
#define QEL900_CURR_MIN (2005L)
#define QEL900_CURR_SLEW (2006L)
#define QEL900_CURR_SLEW_MAX (2007L)
#define QEL900_CURR_SLEW_MIN (2008L)
#define QEL900_CURR_TLEV (2009L)
#define QEL900_CURR_TLEV_MAX (2010L)
#define QEL900_CURR_TLEV_MIN (2011L)
#define QEL900_CURR_TRIG (2012L)
#define QEL900_CURR_TRIG_MAX (2013L)
#define QEL900_CURR_TRIG_MIN (2014L)
#define QEL900_CURR_RANG (2015L)
#define QEL900_CURR_RANG_MAX (2016L)
#define QEL900_CURR_RANG_MIN (2017L)
#define QEL900_MEAS_CURR (2018L)
#define QEL900_MEAS_POW (2019L)
#define QEL900_MEAS_VOLT (2020L)
#define QEL900_MODE_CURR (2021L)
#define QEL900_MODE_RES (2022L)
#define QEL900_MODE_VOLT (2023L)
#define QEL900_STAT_CHAN (2024L)
#define QEL900_STAT_CHAN_COND (2025L)
#define QEL900_STAT_CHAN_ENAB (2026L)
#define QEL900_STAT_CSUM (2027L)
#define QEL900_STAT_CSUM_ENAB (2028L)
#define QEL900_RES (2029L)
#define QEL900_RES_MAX (2030L)
#define QEL900_RES_MIN (2031L)
#define QEL900_RES_TLEV (2032L)
#define QEL900_RES_TLEV_MAX (2033L)
#define QEL900_RES_TLEV_MIN (2034L)
#define QEL900_RES_TRIG (2035L)
#define QEL900_RES_TRIG_MAX (2036L)
#define QEL900_RES_TRIG_MIN (2037L)
#define QEL900_RES_RANG (2038L)
#define QEL900_RES_RANG_MAX (2039L)
#define QEL900_RES_RANG_MIN (2040L)
#define QEL900_TRAN_CONT (2041L)
#define QEL900_TRAN_PULS (2042L)
#define QEL900_TRAN_TOGG (2043L)
#define QEL900_TRIG_SOUR_BUS (2044L)
#define QEL900_TRIG_SOUR_EXT (2045L)
#define QEL900_TRIG_SOUR_HOLD (2046L)
#define QEL900_TRIG_SOUR_LINE (2047L)
#define QEL900_TRIG_SOUR_TIM (2048L)
#define QEL900_VOLT (2049L)
#define QEL900_VOLT_MAX (2050L)
#define QEL900_VOLT_MIN (2051L)
#define QEL900_VOLT_TLEV (2052L)
#define QEL900_VOLT_TLEV_MAX (2053L)
#define QEL900_VOLT_TLEV_MIN (2054L)
#define QEL900_VOLT_TRIG (2055L)
#define QEL900_VOLT_TRIG_MAX (2056L)
#define QEL900_VOLT_TRIG_MIN (2057L)
#define QEL900_VOLT_SLEW (2058L)
#define QEL900_VOLT_SLEW_MAX (2059L)
#define QEL900_VOLT_SLEW_MIN (2060L)

/* Session and protocol. */

/* Opens resourceName and returns its session in vi: a 2000 ms I/O timeout, a device clear,
 * "*IDN?"; idQuery refuses other models (VI_ERROR_FAIL_ID_QUERY), resetDevice sends "*RST;*CLS". */
QEL900_API ViStatus _VI_FUNC qel900_init(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                                         ViPSession vi);
/* Closes the session that init opened and releases the driver object of vi. */
QEL900_API ViStatus _VI_FUNC qel900_close(ViSession vi);

/* Pass-through commands: command goes out as it is, with a line feed after it. */

/* Sends command. */
QEL900_API ViStatus _VI_FUNC qel900_cmd(ViSession vi, ViConstString command);
/* Sends command with value in decimal after a blank (and a NUL, white space to IEEE 488.2). */
QEL900_API ViStatus _VI_FUNC qel900_cmdInt(ViSession vi, ViConstString command, ViInt32 value);
/* Sends the query command and reads an integer reply into result; a reply without a
 * number leaves result as it was. */
QEL900_API ViStatus _VI_FUNC qel900_cmdInt_Q(ViSession vi, ViConstString command, ViPInt32 result);
/* Sends the query command and writes exactly size characters to result: the reply cut to
 * size - 1 and NUL-filled. A size of 0 discards the reply; a negative size is refused. */
QEL900_API ViStatus _VI_FUNC qel900_cmdString_Q(ViSession vi, ViConstString command, ViInt32 size, ViChar result[]);

/* Instrument error detection. */

/* Chooses what follows each command: QEL900_ERR_DETECT_NONE, QEL900_ERR_DETECT_POLL ("*ESR?")
 * or QEL900_ERR_DETECT_SRQ (a wait of eventTimeout ms, 0 or more, for a service request). */
QEL900_API ViStatus _VI_FUNC qel900_setInstrumentErrorDetection(ViSession vi, ViInt32 mode, ViInt32 eventTimeout);

/* Core queries and settings. Text buffers without a size take 256 characters. */

/* Resets the instrument and clears its status ("*RST;*CLS"). */
QEL900_API ViStatus _VI_FUNC qel900_reset(ViSession vi);
/* Runs the instrument's self-test ("*TST?") into testResult and reads one entry of its error
 * queue, as the instrument sends it, into testMessage (256 characters). */
QEL900_API ViStatus _VI_FUNC qel900_self_test(ViSession vi, ViPInt32 testResult, ViChar testMessage[]);
/* Reads one entry of the instrument's error queue ("SYST:ERR?"): its number into
 * errorNumber, its text without quotes into errorMessage (256 characters). */
QEL900_API ViStatus _VI_FUNC qel900_error_query(ViSession vi, ViPInt32 errorNumber, ViChar errorMessage[]);
/* Describes statusCode, of this driver or of VISA, in message (256 characters). */
QEL900_API ViStatus _VI_FUNC qel900_error_message(ViSession vi, ViStatus statusCode, ViChar message[]);
/* Gives the driver's revision and the instrument's identification reply (256 characters
 * each). */
QEL900_API ViStatus _VI_FUNC qel900_revision_query(ViSession vi, ViChar driverRev[], ViChar instrRev[]);
/* Reads the VISA I/O timeout of the session, in ms. */
QEL900_API ViStatus _VI_FUNC qel900_getTimeout(ViSession vi, ViPInt32 timeout);
/* Sets the VISA I/O timeout of the session, in ms (0 or more). */
QEL900_API ViStatus _VI_FUNC qel900_setTimeout(ViSession vi, ViInt32 timeout);
/* Reads the I/O timeout that a measurement runs under, in ms (5000 after init). */
QEL900_API ViStatus _VI_FUNC qel900_getMeasTimeout(ViSession vi, ViPInt32 timeout);
/* Sets the I/O timeout that a measurement runs under, in ms (0 or more). */
QEL900_API ViStatus _VI_FUNC qel900_setMeasTimeout(ViSession vi, ViInt32 timeout);

/* Registers, triggering and storage. */

/* Reads a status register, QEL900_REG_ESE to QEL900_REG_QUES_ENAB, or a channel register,
 * QEL900_STAT_CHAN to QEL900_STAT_CSUM_ENAB. */
QEL900_API ViStatus _VI_FUNC qel900_getRegister(ViSession vi, ViInt32 reg, ViPInt32 value);
/* Writes value to a register that can be written: the enable and transition registers of
 * QEL900_REG_ESE to QEL900_REG_QUES_ENAB, and the two enable registers of QEL900_STAT_CHAN
 * to QEL900_STAT_CSUM_ENAB. */
QEL900_API ViStatus _VI_FUNC qel900_setRegister(ViSession vi, ViInt32 reg, ViInt32 value);
/* Triggers the instrument: QEL900_TRIGGER_TRG sends "*TRG", QEL900_TRIGGER_IMM "TRIG". */
QEL900_API ViStatus _VI_FUNC qel900_trigger(ViSession vi, ViInt32 triggerType);
/* Waits, within the I/O timeout, until the instrument has completed its operations ("*OPC?"). */
QEL900_API ViStatus _VI_FUNC qel900_wait(ViSession vi);
/* Aborts the instrument's trigger system ("ABOR"). */
QEL900_API ViStatus _VI_FUNC qel900_abort(ViSession vi);
/* Sends a VISA device clear to the instrument. */
QEL900_API ViStatus _VI_FUNC qel900_dcl(ViSession vi);
/* Pauses the calling thread for milliseconds (0 or more); nothing is sent. */
QEL900_API ViStatus _VI_FUNC qel900_doDelay(ViSession vi, ViInt32 milliseconds);
/* Stores the present setup in state memory stateNumber, 0 to 6 ("*SAV"). */
QEL900_API ViStatus _VI_FUNC qel900_save(ViSession vi, ViInt32 stateNumber);
/* Restores the setup of state memory stateNumber, 0 to 6 ("*RCL"). */
QEL900_API ViStatus _VI_FUNC qel900_recall(ViSession vi, ViInt32 stateNumber);

/* Levels and ranges: each item names one setting in its plain, MAX or MIN form. A value
 * goes to the instrument unchanged, which judges it; a MAX or MIN item ignores it. */

/* Reads the selected channel, or the highest or lowest: QEL900_CHAN to QEL900_CHAN_MIN. */
QEL900_API ViStatus _VI_FUNC qel900_getChannel(ViSession vi, ViInt32 item, ViPInt32 result);
/* Selects the channel that later settings address ("CHAN"); the number is not checked. */
QEL900_API ViStatus _VI_FUNC qel900_setChannel(ViSession vi, ViInt32 channel);
/* Reads a current level or slew rate, in amperes for a level: QEL900_CURR to
 * QEL900_CURR_TRIG_MIN. */
QEL900_API ViStatus _VI_FUNC qel900_getCurrent(ViSession vi, ViInt32 item, ViPReal64 result);
/* Sets a current level or slew rate, in amperes for a level: QEL900_CURR to
 * QEL900_CURR_TRIG_MIN. */
QEL900_API ViStatus _VI_FUNC qel900_setCurrent(ViSession vi, ViInt32 item, ViReal64 value);
/* Reads the current range, in amperes: QEL900_CURR_RANG to QEL900_CURR_RANG_MIN. */
QEL900_API ViStatus _VI_FUNC qel900_getCurrentRange(ViSession vi, ViInt32 item, ViPReal64 result);
/* Sets the current range, in amperes: QEL900_CURR_RANG to QEL900_CURR_RANG_MIN. */
QEL900_API ViStatus _VI_FUNC qel900_setCurrentRange(ViSession vi, ViInt32 item, ViReal64 value);
/* Reads a resistance level, in ohms: QEL900_RES to QEL900_RES_TRIG_MIN. */
QEL900_API ViStatus _VI_FUNC qel900_getResistance(ViSession vi, ViInt32 item, ViPReal64 result);
/* Sets a resistance level, in ohms: QEL900_RES to QEL900_RES_TRIG_MIN. */
QEL900_API ViStatus _VI_FUNC qel900_setResistance(ViSession vi, ViInt32 item, ViReal64 value);
/* Reads the resistance range, in ohms: QEL900_RES_RANG to QEL900_RES_RANG_MIN. */
QEL900_API ViStatus _VI_FUNC qel900_getResistanceRange(ViSession vi, ViInt32 item, ViPReal64 result);
/* Sets the resistance range, in ohms: QEL900_RES_RANG to QEL900_RES_RANG_MIN. */
QEL900_API ViStatus _VI_FUNC qel900_setResistanceRange(ViSession vi, ViInt32 item, ViReal64 value);
/* Reads a voltage level or slew rate, in volts for a level: QEL900_VOLT to
 * QEL900_VOLT_SLEW_MIN. */
QEL900_API ViStatus _VI_FUNC qel900_getVoltage(ViSession vi, ViInt32 item, ViPReal64 result);
/* Sets a voltage level or slew rate, in volts for a level: QEL900_VOLT to
 * QEL900_VOLT_SLEW_MIN. */
QEL900_API ViStatus _VI_FUNC qel900_setVoltage(ViSession vi, ViInt32 item, ViReal64 value);

/* Load settings. */

/* Clears a tripped input protection ("INP:PROT:CLE"). */
QEL900_API ViStatus _VI_FUNC qel900_clearInputProtection(ViSession vi);
/* Switches the input on (any non-zero state) or off ("INP"). */
QEL900_API ViStatus _VI_FUNC qel900_setInputState(ViSession vi, ViBoolean state);
/* Short-circuits the input (any non-zero state) or lifts the short ("INP:SHOR"). */
QEL900_API ViStatus _VI_FUNC qel900_setInputShort(ViSession vi, ViBoolean state);
/* Selects the operating mode: QEL900_MODE_CURR to QEL900_MODE_VOLT. */
QEL900_API ViStatus _VI_FUNC qel900_setMode(ViSession vi, ViInt32 mode);
/* Arms over-current protection with its delay in seconds and level in amperes, or, with a
 * zero state, disarms it and sends neither. */
QEL900_API ViStatus _VI_FUNC qel900_setCurrentProtection(ViSession vi, ViBoolean state, ViReal64 delay, ViReal64 level);
/* Sets the digital port output on (any non-zero state) or off ("PORT0"). */
QEL900_API ViStatus _VI_FUNC qel900_setPort(ViSession vi, ViBoolean state);
/* Selects the trigger source, QEL900_TRIG_SOUR_BUS to QEL900_TRIG_SOUR_TIM, the last two on a
 * mainframe only; the timer period in seconds goes with QEL900_TRIG_SOUR_TIM. */
QEL900_API ViStatus _VI_FUNC qel900_setTrigger(ViSession vi, ViInt32 source, ViReal64 timer);
/* Switches the transient generator on in a mode, QEL900_TRAN_CONT to QEL900_TRAN_TOGG (duty
 * cycle in percent and frequency in Hz, or pulse width in seconds), or off. */
QEL900_API ViStatus _VI_FUNC qel900_setTransient(ViSession vi, ViBoolean state, ViInt32 mode, ViReal64 dutyCycleOrWidth,
                                                 ViReal64 frequency);

/* Composite configurations: fixed sequences of the functions above. A mode, source or
 * transient mode outside its codes is refused at a fixed point of the sequence, and what went
 * before it stays sent. */

/* Sets the mode, QEL900_MODE_CURR to QEL900_MODE_VOLT, and its level, then switches the
 * input on. */
QEL900_API ViStatus _VI_FUNC qel900_configureInput(ViSession vi, ViInt32 mode, ViReal64 level);
/* Sets the mode, QEL900_MODE_CURR to QEL900_MODE_VOLT, its level and triggered level, the input
 * on and the trigger source, QEL900_TRIG_SOUR_BUS to QEL900_TRIG_SOUR_HOLD. */
QEL900_API ViStatus _VI_FUNC qel900_configureTrigger(ViSession vi, ViInt32 source, ViInt32 mode, ViReal64 level,
                                                     ViReal64 triggeredLevel);
/* Sets the mode, QEL900_MODE_CURR to QEL900_MODE_VOLT, its level and transient level, the input
 * on, and a continuous transient of dutyCycle percent at frequency Hz. */
QEL900_API ViStatus _VI_FUNC qel900_configureContinuousTransient(ViSession vi, ViReal64 dutyCycle, ViReal64 frequency,
                                                                 ViInt32 mode, ViReal64 level, ViReal64 transientLevel);
/* Sets the trigger source, QEL900_TRIG_SOUR_BUS to QEL900_TRIG_SOUR_HOLD, the mode,
 * QEL900_MODE_CURR to QEL900_MODE_VOLT, its level and transient level, the input on, and a
 * triggered transient, QEL900_TRAN_PULS to QEL900_TRAN_TOGG, a pulse lasting pulseWidth s. */
QEL900_API ViStatus _VI_FUNC qel900_configureTriggeredTransient(ViSession vi, ViInt32 source, ViInt32 transientMode,
                                                                ViReal64 pulseWidth, ViInt32 mode, ViReal64 level,
                                                                ViReal64 transientLevel);
/* Sets each of the channelCount channels to constant current with slewRate, triggeredLevel and
 * transientLevel and, with transientState, a transient QEL900_TRAN_PULS to QEL900_TRAN_TOGG (a
 * pulse lasting pulseWidth s); then reselects the channel that was in force and sets source,
 * QEL900_TRIG_SOUR_BUS to QEL900_TRIG_SOUR_TIM, with timer. */
QEL900_API ViStatus _VI_FUNC qel900_configureParallelLoads(ViSession vi, ViInt32 channelCount, const ViInt32 channels[],
                                                           ViReal64 slewRate, ViInt32 source, ViReal64 timer,
                                                           ViReal64 triggeredLevel, ViBoolean transientState,
                                                           ViInt32 transientMode, ViReal64 pulseWidth,
                                                           ViReal64 transientLevel);

/* Measurement. */

/* Measures the input under the measurement timeout, restoring the I/O timeout afterwards:
 * QEL900_MEAS_CURR to QEL900_MEAS_VOLT, in amperes, watts or volts. */
QEL900_API ViStatus _VI_FUNC qel900_measure(ViSession vi, ViInt32 item, ViPReal64 result);

#if defined(__cplusplus)
}
#endif

#endif /* QEL900_HEADER_INCLUDED */
