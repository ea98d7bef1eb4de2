# The curve of a sweep: voltage and power against current, from the tool's CSV file.
# Called as: gnuplot -c curve.gp DATA.csv OUTPUT TITLE FORMAT (png, svg or pdf)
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
set xlabel "current (A)"
set ylabel "voltage (V)"
set y2label "power (W)"
set ytics nomirror
set y2tics
set y2range [0:*]
set grid
plot ARG1 using 4:3 with linespoints linewidth 2 title "voltage", \
     ARG1 using 4:5 axes x1y2 with linespoints linewidth 2 title "power"
