#include "CellModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kxsim {

// The OCV tables are typical resting open-circuit voltages per cell at about 25 degC as the common
// published OCV charts of each chemistry give them (lead-acid per 2 V cell). Real cells differ by tens
// of millivolts; the shape (plateau, knee, end) is what the simulation needs. The other figures are
// typical values for a small cell (a 7 Ah block for lead-acid) from the same kind of charts.
const double ocvStateOfCharge[ocvPoints] = {100, 90, 80, 70, 60, 50, 40, 30, 20, 10, 5, 0};

namespace {

const double liIonOcv[ocvPoints] = {4.20, 4.06, 3.98, 3.92, 3.87, 3.82, 3.79, 3.75, 3.70, 3.60, 3.45, 3.00};
const double lifepo4Ocv[ocvPoints] = {3.40, 3.35, 3.32, 3.30, 3.28, 3.26, 3.25, 3.22, 3.20, 3.00, 2.80, 2.50};
const double nimhOcv[ocvPoints] = {1.40, 1.31, 1.28, 1.27, 1.26, 1.25, 1.24, 1.23, 1.21, 1.16, 1.10, 1.00};
const double leadAcidOcv[ocvPoints] = {2.12, 2.10, 2.08, 2.06, 2.04, 2.02, 2.00, 1.98, 1.96, 1.93, 1.90, 1.75};

const Chemistry chemistries[] = {
    // name        ocv          cutoff R series  R rc   tau s  k     rated h  cold  ref Ah
    {"li-ion", liIonOcv, 3.0, 0.045, 0.020, 30, 1.03, 5, 2.0, 2.5},
    {"lifepo4", lifepo4Ocv, 2.5, 0.020, 0.015, 30, 1.02, 5, 2.0, 2.5},
    {"nimh", nimhOcv, 1.0, 0.030, 0.030, 15, 1.10, 5, 1.5, 2.5},
    {"lead-acid", leadAcidOcv, 1.75, 0.012, 0.010, 120, 1.20, 20, 1.5, 7.0},
};

// The table is given from full to empty; this is the same in rising order of state of charge.
double rising(const double* table, int i)
{
    return table[ocvPoints - 1 - i];
}
double risingSoc(int i)
{
    return ocvStateOfCharge[ocvPoints - 1 - i] / 100.0;
}

// Monotone cubic (Fritsch-Carlson) through the table rows: smooth like a real curve, never overshooting
// between rows, and exact at every row.
double interpolate(const double* table, double soc)
{
    const int n = ocvPoints;
    if (soc <= 0) return rising(table, 0);
    if (soc >= 1) return rising(table, n - 1);
    int k = 0;
    while (k < n - 2 && soc > risingSoc(k + 1)) ++k;
    auto slope = [&](int i) { return (rising(table, i + 1) - rising(table, i)) / (risingSoc(i + 1) - risingSoc(i)); };
    auto tangent = [&](int i) {
        if (i == 0) return slope(0);
        if (i == n - 1) return slope(n - 2);
        double a = slope(i - 1), b = slope(i);
        if (a * b <= 0) return 0.0;
        double ha = risingSoc(i) - risingSoc(i - 1), hb = risingSoc(i + 1) - risingSoc(i);
        // The weighted harmonic mean keeps the curve monotone on uneven rows.
        double wa = 2 * hb + ha, wb = hb + 2 * ha;
        return (wa + wb) / (wa / a + wb / b);
    };
    double h = risingSoc(k + 1) - risingSoc(k);
    double t = (soc - risingSoc(k)) / h;
    double y0 = rising(table, k), y1 = rising(table, k + 1);
    double m0 = tangent(k) * h, m1 = tangent(k + 1) * h;
    double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * y1 + (t3 - t2) * m1;
}

bool sameName(std::string_view a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return i == a.size() && !b[i];
}

} // namespace

const Chemistry* findChemistry(std::string_view name)
{
    for (const Chemistry& c : chemistries)
        if (sameName(name, c.name)) return &c;
    return nullptr;
}

const char* chemistryNames()
{
    return "li-ion lifepo4 nimh lead-acid";
}

CellModel::CellModel(const Chemistry& chemistry, const CellSettings& s)
    : chemistry_(&chemistry), capacity_(s.capacity), cells_(s.cells), charge_(s.stateOfCharge)
{
    // Resistance falls as the cell grows; it roughly doubles (or rises by half) from 25 to 0 degC.
    double temperatureFactor = std::pow(chemistry.coldFactor, (25.0 - s.temperature) / 25.0);
    double typical = chemistry.seriesResistance * cells_ * chemistry.referenceCapacity / capacity_ * temperatureFactor;
    seriesResistance_ = s.resistance > 0 ? s.resistance : typical;
    // A given resistance keeps the chemistry's proportion between the series part and the pair.
    rcResistance_ = seriesResistance_ * chemistry.rcResistance / chemistry.seriesResistance;
}

double CellModel::openCircuitVoltage(double soc) const
{
    if (soc >= 0) return cells_ * interpolate(chemistry_->ocv, soc);
    // Past empty the voltage falls steeply to zero.
    double left = std::max(0.0, 1.0 + soc / collapseWidth);
    return cells_ * chemistry_->ocv[ocvPoints - 1] * std::sqrt(left);
}

double CellModel::capacityAt(double amperes) const
{
    double rated = capacity_ / chemistry_->ratedHours;
    if (amperes <= 0) return capacity_;
    return capacity_ * std::pow(rated / amperes, chemistry_->peukert - 1.0);
}

void CellModel::drain(double amperes, double seconds)
{
    if (seconds <= 0) return;
    if (amperes < 0) amperes = 0;
    if (amperes > 0 && !exhausted()) {
        // The rate-adjusted charge: at current I the full capacity lasts capacityAt(I) / I hours.
        double used = amperes * seconds / 3600.0 / capacityAt(amperes);
        charge_ = std::max(-collapseWidth, charge_ - used);
    }
    // The RC pair moves toward I x R with its time constant; exact for a current held over the step.
    double target = amperes * rcResistance_;
    polarisation_ = target + (polarisation_ - target) * std::exp(-seconds / chemistry_->rcTimeConstant);
}

} // namespace kxsim
