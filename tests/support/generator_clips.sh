# Sourced by the test scripts that make clips with ffmpeg's generators.
# source_graph <kind> <WxH>: the lavfi graph of a generator at a size.
source_graph() {
  local kind=$1 size=$2
  case $kind in
    testsrc|testsrc2|smptebars|mandelbrot) echo "$kind=size=$size:rate=25" ;;
    noise) echo "nullsrc=size=$size:rate=25,format=yuv420p,geq=lum='random(1)*255':cb='random(2)*255':cr='random(3)*255'" ;;
    # Flat 16-wide luma and 8-wide chroma stripes of 0 and 255: DC levels
    # beyond the CAVLC range at the lowest QPs.
    stripes) echo "nullsrc=size=$size:rate=25,format=yuv420p,geq=lum='if(mod(floor(X/16),2),255,0)':cb='if(mod(floor(X/8),2),0,255)':cr='if(mod(floor(X/8),2),255,0)'" ;;
    *) echo "unknown source $kind" >&2; return 1 ;;
  esac
}
