# Voltage and current of a test against time, from the tool's CSV file.
# Called as: gnuplot -c timeseries.gp DATA.csv OUTPUT TITLE FORMAT (png, svg or pdf)
# The file names arrive as string variables and are never expanded as code.
# FORMAT only picks one of these fixed terminals; it is never run as code.
if (ARG4 eq "svg") {
    set terminal svg size 1000,600 noenhanced
} else {
    if (ARG4 eq "pdf") {
        set terminal pdfcairo size 10in,6in noenhanced
    } else {
        set terminal pngcairo size 1000,600 noenhanced
    }
}
set output ARG2
set datafile separator ","
set key autotitle columnhead top right
set title ARG3 noenhanced
set xlabel "time (s)"
set ylabel "voltage (V)"
set y2label "current (A)"
set ytics nomirror
set y2tics
# Headroom above the largest current, so that a constant current is not
# drawn on the frame of the plot.
stats ARG1 using 3 name "current" nooutput
set y2range [0:(current_max > 0 ? current_max * 1.15 : 1)]
set grid
plot ARG1 using 1:2 with lines linewidth 2 title "voltage", \
     ARG1 using 1:3 axes x1y2 with lines linewidth 2 title "current"
