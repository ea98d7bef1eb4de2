# Voltage against time of several channels, one curve each, from a data file
# whose blocks (separated by two blank lines) are the channels in turn.
# Called as: gnuplot -c channels.gp DATA.csv OUTPUT TITLE FORMAT "1 2 3"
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
set title ARG3 noenhanced
set xlabel "time (s)"
set ylabel "voltage (V)"
set key top right
set grid
plot for [i=1:words(ARG5)] ARG1 index (i-1) using 1:2 with lines linewidth 2 \
     title "channel ".word(ARG5, i)
