# Draws the README's curves from what vedodu-measure wrote:
#   gnuplot -e "data='DIR'; out='docs'" scripts/plots.gp
# The look follows the faceplate: slate background, cream text, the caps' colours.

if (!exists("data")) data = "build/docs-data"
if (!exists("out")) out = "docs"

set terminal pngcairo size 760,420 enhanced font "DejaVu Sans,10" background rgb "#252629"
set border lc rgb "#AFBAC6"
set tics textcolor rgb "#E8EBEE"
set key textcolor rgb "#E8EBEE" box lc rgb "#46546A"
set grid lc rgb "#46546A" lw 1
set xlabel textcolor rgb "#E8EBEE"
set ylabel textcolor rgb "#E8EBEE"
set title textcolor rgb "#FFFFFF"

dash(r) = r eq "44100" ? 1 : r eq "48000" ? 2 : 3
red = "#E0483C"; grey = "#B9B9BD"; blue = "#4C8FE0"; amber = "#F4A63A"; mint = "#8CD4B8"

# --- IRON and AIR: small-signal responses at 0, 0.5 and 1, at three rates
set logscale x
set xrange [20:20000]
set xlabel "frequency (Hz)"
set ylabel "gain (dB)"
set format x "%g"

set output out."/response-iron.png"
set title "IRON at 0, 0.5 and 1 (DRIVE 0, AIR 0): 44.1 kHz solid, 48 dashed, 96 dotted"
set yrange [-0.5:3.5]
set label 1 "+2.92 dB at 275 Hz" at 275,3.2 center textcolor rgb "#E8EBEE"
set arrow 1 from 275,3.1 to 275,2.98 lc rgb "#E8EBEE"
plot for [r in "44100 48000 96000"] data."/response-iron-".r.".dat" \
         u 1:4 w l lw 2 dt dash(r) lc rgb red title (r eq "44100" ? "IRON 1" : ""), \
     for [r in "44100 48000 96000"] data."/response-iron-".r.".dat" \
         u 1:3 w l lw 2 dt dash(r) lc rgb amber title (r eq "44100" ? "IRON 0.5" : ""), \
     for [r in "44100 48000 96000"] data."/response-iron-".r.".dat" \
         u 1:2 w l lw 2 dt dash(r) lc rgb grey title (r eq "44100" ? "IRON 0" : "")
unset label 1; unset arrow 1

set output out."/response-air.png"
set title "AIR at 0, 0.5 and 1 (DRIVE 0, IRON 0): 44.1 kHz solid, 48 dashed, 96 dotted"
set yrange [-0.5:5]
set key left top
set label 1 "+2.99 dB at 11 kHz (48 kHz)" at 1500,3.6 textcolor rgb "#E8EBEE"
set arrow 1 from 5200,3.5 to 10800,3.05 lc rgb "#E8EBEE"
set label 2 "+4.13 dB at 11 kHz (96 kHz)" at 1500,4.5 textcolor rgb "#E8EBEE"
set arrow 2 from 5200,4.45 to 10800,4.18 lc rgb "#E8EBEE"
plot for [r in "44100 48000 96000"] data."/response-air-".r.".dat" \
         u 1:4 w l lw 2 dt dash(r) lc rgb blue title (r eq "44100" ? "AIR 1" : ""), \
     for [r in "44100 48000 96000"] data."/response-air-".r.".dat" \
         u 1:3 w l lw 2 dt dash(r) lc rgb mint title (r eq "44100" ? "AIR 0.5" : ""), \
     for [r in "44100 48000 96000"] data."/response-air-".r.".dat" \
         u 1:2 w l lw 2 dt dash(r) lc rgb grey title (r eq "44100" ? "AIR 0" : "")
unset label 1; unset arrow 1; unset label 2; unset arrow 2
set key right top

# --- DRIVE: the static curve
unset logscale x
set xrange [-1:1]
set yrange [-1.1:1.1]
set xlabel "input (full scale)"
set ylabel "output (full scale)"
set output out."/drive-curve.png"
set title "DRIVE's input/output curve at 0, 0.5 and 1 (IRON 0, AIR 0)"
set key left top
plot x w l lw 1 dt 2 lc rgb "#6B7A8C" title "straight", \
     data."/drive-curve.dat" u 1:2 w l lw 2 lc rgb grey title "DRIVE 0", \
     data."/drive-curve.dat" u 1:3 w l lw 2 lc rgb amber title "DRIVE 0.5", \
     data."/drive-curve.dat" u 1:4 w l lw 2 lc rgb red title "DRIVE 1"
set key right top

# --- DRIVE: harmonics of a 1 kHz sine at -6 dBFS
set output out."/harmonics.png"
set title "Harmonics of a 1 kHz sine at -6 dBFS (IRON 0, AIR 0)"
set xrange [1.5:10.5]
set yrange [-120:0]
set xtics 2,1,10
set xlabel "harmonic"
set ylabel "level below the fundamental (dB)"
set style fill solid 0.9 border -1
set key outside right top
floor = -120
bar(y) = y < floor ? floor : y
plot data."/harmonics.dat" u ($1-0.27):(bar($2)):($1-0.39):($1-0.15):(floor):(bar($2)) w boxxyerror lc rgb grey title "DRIVE 0", \
     data."/harmonics.dat" u 1:(bar($3)):($1-0.12):($1+0.12):(floor):(bar($3)) w boxxyerror lc rgb amber title "DRIVE 0.5", \
     data."/harmonics.dat" u ($1+0.27):(bar($4)):($1+0.15):($1+0.39):(floor):(bar($4)) w boxxyerror lc rgb red title "DRIVE 1"
set key inside right top
set xtics autofreq

# --- The meter: a 0 VU sine switched on at 0 s and off at 1 s
set output out."/ballistics.png"
set title "VU ballistics: a 0 VU sine (-18 dBFS) on at 0 s, off at 1 s"
set xrange [0:2]
set yrange [-20:3]
set xlabel "time (s)"
set ylabel "meter level (VU)"
set label 1 "level rises and falls with a 200 ms time constant" at 1.05,1.5 textcolor rgb "#E8EBEE"
unset key
plot data."/ballistics.dat" u 1:2 w l lw 2 lc rgb amber notitle
