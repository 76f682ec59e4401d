"""The encoder's stages, for the profiles of bench/: each function name is
counted under the first stage whose pattern matches it."""
import re

# Stages in the order of a macroblock's road; the first pattern that matches
# a function's name decides.
STAGES = [
    ("integer motion search", r"ReferenceSearch|EstimateMotionForReference|ComputeSadSplit8x8|ComputeSad16x16|FindCheapestSad|BoundedSplit|"
                              r"ComputePartitionSads|ComputeSadSplit4x4|PartitionResults"),
    ("motion-vector prediction", r"PredictMotionVector|ReadNeighbour|CheckPSkipMotion|GetTopRightBlock|GetTopLeftBlock|"
                                 r"PredictSearchMotionVectors|PredictQuadrantMotionVector|ReadMotionNeighbours"),
    ("sub-sample refinement", r"RefineSubSampleMotion|PartitionSad|SadAverage|QuarterSamplePair|ComputeSad8x8|ComputeSad4x4|"
                              r"SubSampleTree|TreeBlockSad|TreePairSad"),
    ("P decision", r"PDecision|DecidePMacroblock|AnalyzeInterMB"),
    ("direct prediction, bi-prediction cost, B decision", r"Direct|Colocated|BDecision|DecideB|EvaluateBiPrediction|"
                                                          r"AnalyzeBMB|BMacroblock"),
    ("intra analysis", r"Intra16x16|Intra4x4|IntraChroma|DetectEdges|PredictIntra|LoadIntra4x4|AnalyzeMB|RaiseQpFor|"
                       r"RampSad|RampRows"),
    ("interpolation (refinement candidates, motion compensation)", r"InterpolateLuma|InterpolateChroma|PredictInterLuma|PredictInterChroma|LumaColumnGroup|"
                            r"LumaRowGroup|HalfSamplePlanes|HalfPlanes|halfplanes::|6Tap|Interp|PredictList|PredictBi|AverageBlocks|CombinePredictions|WeightedBiPred|"
                            r"AverageBlockPair|ReadLumaBlock|PredictFromRead|BiPredictionSad|ListMotionBlocks|PredictChromaPlanes|PlaceChroma|"
                            r"PlaceLumaBlock|ChromaPlanes"),
    ("transform, quantisation, reconstruction", r"Transform|Quant|Residual|CopyRegion|EncodeInterMB|EncodeIntra|"
                                                r"CodeLuma|CodeChroma|Dequant|CavlcStats|ComputeCavlcRecord|AddBlockDcs"),
    ("entropy coding and syntax", r"Put|Cavlc|CH264pBs|Cabac|NalUnit|WriteNal|Macroblock"),
    ("deblocking", r"Deblock|Filter|ComputeBs|MotionStrength|BoundaryStrength|InterSegmentStrength|MbaffReference|"
                   r"FilterLuma|FilterChroma|LumaNormal|TransposeLumaEdges"),
    ("macroblock loop and neighbourhood", r"EncodeSliceMBs|LumaPosition|ChromaPosition|UpdateMbNeighbour|"
                                          r"LoadCurrentMb|LimitToPictureMargin"),
    ("input, borders, frame handling", r"ExpandPlaneBorder|LoadPicture|CopyPicturePlane|Resize|Y4m|memcpy|memset|"
                                       r"CopyBytes|ZeroBytes|FillBytes|Copy32|FillKernel|::Fill\(unsigned char, unsigned char\*"),
]
# Names that an earlier stage's pattern would take although their work is
# another stage's: the intra macroblock coders reconstruct, they do not analyse;
# the CAVLC and CABAC residual writers write, they form no residual; the
# writers of the intra prediction modes write, they do not analyse.
FIRST = [
    (r"EncodeIntra16x16MB|EncodeIntra4x4MB|EncodeIntraChroma", "transform, quantisation, reconstruction"),
    (r"PutCavlcResidual|Put\w*Residual\w*Cabac|PutIntra4x4PredMode|PutIntraChromaPredMode", "entropy coding and syntax"),
]
OTHER = "other code of the host"
OUTSIDE = "Wine, the kernel, other DLLs"
NAMES = [name for name, _ in STAGES] + [OTHER, OUTSIDE]


def stage_of(function):
    for pattern, stage in FIRST:
        if re.search(pattern, function):
            return stage
    for stage, pattern in STAGES:
        if re.search(pattern, function):
            return stage
    return OTHER
