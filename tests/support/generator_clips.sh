# Sourced by the test scripts that make clips with ffmpeg's generators.
# source_graph <kind> <WxH>: the lavfi graph of a generator at a size.
source_graph() {
  local kind=$1 size=$2
  local w=${size%x*} h=${size#*x}
  case $kind in
    testsrc|testsrc2|smptebars|mandelbrot) echo "$kind=size=$size:rate=25" ;;
    # geq's random() keeps a state per thread: one thread, so that the clip
    # is the same whatever the machine's processor count.
    noise) echo "nullsrc=size=$size:rate=25,format=yuv420p,geq=threads=1:lum='random(1)*255':cb='random(2)*255':cr='random(3)*255'" ;;
    # Flat 16-wide luma and 8-wide chroma stripes of 0 and 255: DC levels
    # beyond the CAVLC range at the lowest QPs.
    stripes) echo "nullsrc=size=$size:rate=25,format=yuv420p,geq=lum='if(mod(floor(X/16),2),255,0)':cb='if(mod(floor(X/8),2),0,255)':cr='if(mod(floor(X/8),2),255,0)'" ;;
    # A camera pan over a still at sub-sample speed: the still moves by 3/2
    # of a sample across and 1/2 down per frame.
    pan) echo "mandelbrot=size=$((2 * w + 96))x$((2 * h + 96)):rate=25,loop=loop=-1:size=1,crop=$((2 * w)):$((2 * h)):x='n*3':y='n*1',scale=$size:flags=bicubic" ;;
    # A zoom into a moving test pattern.
    zoom) echo "testsrc2=size=$size:rate=25,zoompan=z='1+0.04*on':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=$size" ;;
    # Two objects leave the frame, one to the lower right, one to the upper
    # left, over a still: vectors point beyond the picture edges.
    leave) echo "mandelbrot=size=$size:rate=25,loop=loop=-1:size=1[bg];testsrc2=size=$((w / 3))x$((h / 3)):rate=25[a];smptebars=size=$((w / 4))x$((h / 4)):rate=25[b];[bg][a]overlay=x='W/2+n*W/12':y='H/2+n*H/14'[c];[c][b]overlay=x='W/4-n*W/14':y='H/4-n*H/16'" ;;
    # A scene cut after three frames: macroblocks of the next P picture go intra.
    cut) echo "testsrc2=size=$size:rate=25:duration=0.12[a];mandelbrot=size=$size:rate=25[b];[a][b]concat=n=2:v=1" ;;
    # A still picture: P pictures of skipped macroblocks.
    static) echo "smptebars=size=$size:rate=25,noise=alls=12:allf=u,loop=loop=-1:size=1" ;;
    # Interlaced content: two pictures 1/50 s apart woven into one frame,
    # the top field from the first. Moving parts comb, still parts do not:
    # a moving test pattern over its still background; objects leaving
    # the frame (motion past the top and bottom field edges); a camera pan.
    interlaced) echo "testsrc2=size=$size:rate=50,tinterlace=mode=interleave_top" ;;
    interlacedleave) echo "mandelbrot=size=$size:rate=50,loop=loop=-1:size=1[bg];testsrc2=size=$((w / 3))x$((h / 3)):rate=50[a];smptebars=size=$((w / 4))x$((h / 4)):rate=50[b];[bg][a]overlay=x='W/2+n*W/24':y='H/2+n*H/20'[c];[c][b]overlay=x='W/4-n*W/28':y='H/4-n*H/20',tinterlace=mode=interleave_top" ;;
    interlacedpan) echo "mandelbrot=size=$((2 * w + 96))x$((2 * h + 96)):rate=50,loop=loop=-1:size=1,crop=$((2 * w)):$((2 * h)):x='n*3':y='n*2',scale=$size:flags=bicubic,tinterlace=mode=interleave_top" ;;
    *) echo "unknown source $kind" >&2; return 1 ;;
  esac
}
